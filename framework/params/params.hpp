#pragma once
// The parameter-tree interface: a tree lists its parameters and saves and
// restores its persisted fields. Trees nest; a parent puts an id prefix and
// a group in front of a child's entries and keys.

#include "framework/params/param_ptr.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::framework {

// One listed parameter: its text id, the handle and its group path (group
// names joined by "/", empty at the top).
struct ParamEntry {
    std::string id;
    ParamPtr param;
    std::string group;
};

using ParamList = std::vector<ParamEntry>;
// Persisted fields by key, ordered byte-wise.
using FieldMap = std::map<std::string, std::string>;

// Trees own their parameters as members and are never copied or moved, so
// the handles they list stay valid as long as the tree lives.
class Params {
  public:
    Params() = default;
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;
    virtual ~Params() = default;

    // The tree's parameters in host order; built anew on every call.
    virtual ParamList param_map() = 0;
    // Persisted fields; none by default.
    virtual FieldMap serialize_fields() const { return {}; }
    // Restores the fields it knows; others are ignored.
    virtual void deserialize_fields(const FieldMap& /*fields*/) {}
};

// The group path of a child's entry under a parent group: the parent group
// when the entry has none, "parent/child" otherwise, the child's own when
// the parent group is empty.
std::string join_group(std::string_view parent, std::string_view child);

// Appends the child's entries with the prefix in front of each id and the
// group joined in front of each group path.
void append_nested(ParamList& out, Params& child, std::string_view id_prefix,
                   std::string_view group);

// Adds the child's fields with the prefix in front of each key.
void append_prefixed_fields(FieldMap& out, const FieldMap& child, std::string_view prefix);

// The fields whose key begins with the prefix (byte comparison), with the
// prefix removed. A key equal to the prefix gives an empty key.
FieldMap fields_with_prefix(const FieldMap& fields, std::string_view prefix);

} // namespace quillory::framework
