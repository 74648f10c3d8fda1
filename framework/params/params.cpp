/*
 * Merges a child tree's parameter list and persisted fields into those of its parent by putting a
 * prefix in front. append_prefixed_fields and fields_with_prefix are opposites: a child gets its
 * own keys back when the same prefix is used for saving and restoring.
 */
#include "framework/params/params.hpp"

namespace quillory::framework {

std::string join_group(std::string_view parent, std::string_view child) {
    if (parent.empty()) return std::string(child);
    if (child.empty()) return std::string(parent);
    std::string out;
    out.reserve(parent.size() + 1 + child.size());
    out.append(parent).append("/").append(child);
    return out;
}

void append_nested(ParamList& out, Params& child, std::string_view id_prefix,
                   std::string_view group) {
    ParamList entries = child.param_map();
    out.reserve(out.size() + entries.size());
    for (auto& e : entries) {
        std::string id;
        id.reserve(id_prefix.size() + e.id.size());
        id.append(id_prefix).append(e.id);
        out.push_back({std::move(id), e.param, join_group(group, e.group)});
    }
}

void append_prefixed_fields(FieldMap& out, const FieldMap& child, std::string_view prefix) {
    for (const auto& [key, value] : child) {
        std::string k;
        k.reserve(prefix.size() + key.size());
        k.append(prefix).append(key);
        // A key already in out is replaced, so children of one parent need prefixes that keep
        // their keys apart.
        out.insert_or_assign(std::move(k), value);
    }
}

FieldMap fields_with_prefix(const FieldMap& fields, std::string_view prefix) {
    FieldMap out;
    // Keys with the prefix form one contiguous run in byte order.
    for (auto it = fields.lower_bound(std::string(prefix)); it != fields.end(); ++it) {
        if (!std::string_view(it->first).starts_with(prefix)) break;
        // Removing a shared prefix keeps the byte order, so the end is the right place for each
        // key.
        out.emplace_hint(out.end(), it->first.substr(prefix.size()), it->second);
    }
    return out;
}

} // namespace quillory::framework
