#pragma once
// The JSON form of Sarnet graph patches: compact text for the saved plug-in
// state, pretty text for the patchboard's patch files, and the two readers.
//
// Reading checks the form only (keys, value types and widths); whether the
// numbers make a playable graph is `GraphPatch::validate`'s concern, which
// callers run before they use a patch. Every read error is one message
// followed by " at line L column C" (line and column from 1, the column
// counted in bytes), and no partial patch is ever returned.

#include "framework/files/result.hpp"
#include "modules/sarnet-dsp/graph/graph_patch.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace sarnet::graph_json {

using dsp::graph::GraphPatch;
using quillory::framework::files::Result;
using quillory::framework::files::Status;

// The compact text, without any white space; "null" when there is no patch.
std::string to_compact_json(const GraphPatch& patch);
std::string to_compact_json(const std::optional<GraphPatch>& patch);

// Takes the next piece of the text; an error stops the writer.
using PieceWriter = std::function<Status(std::string_view piece)>;

// The pretty text (two spaces per level, one member or element per line, no
// line break after the closing brace), handed over piece by piece while it
// is produced. The first failed write ends the writing and is returned;
// nothing is written after it.
Status write_pretty_json(const GraphPatch& patch, const PieceWriter& write);
// The same onto a stream; the first write that leaves the stream failed
// ends the writing.
Status write_pretty_json(const GraphPatch& patch, std::ostream& out);
// The pretty text in memory.
std::string to_pretty_json(const GraphPatch& patch);

// A saved state's text: a graph patch, or "null" (white space around it
// allowed) for no patch.
Result<std::optional<GraphPatch>> from_json_text(std::string_view text);
// A patch file's bytes: the top level must be a graph patch.
Result<GraphPatch> from_json_bytes(std::string_view bytes);

} // namespace sarnet::graph_json
