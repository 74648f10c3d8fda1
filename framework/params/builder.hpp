#pragma once
// The one helper behind the with_ builders of the parameter option records.

#include <utility>

namespace quillory::framework {

// A copy of the options with one member replaced.
template <typename Options, typename Member, typename Value>
Options changed(const Options& options, Member Options::*member, Value&& value) {
    Options copy = options;
    copy.*member = std::forward<Value>(value);
    return copy;
}

} // namespace quillory::framework
