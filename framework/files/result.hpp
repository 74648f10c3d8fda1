#pragma once
// File, name and document operations report failures with the project's
// Result and Status; the error text is the one the user is shown after the
// operation's own prefix ("Could not save the preset. " plus the text).

#include "modules/numeric/result.hpp"

namespace quillory::framework::files {

using quillory::Error;
using quillory::ErrorKind;
using quillory::Result;
using quillory::Status;

} // namespace quillory::framework::files
