#pragma once

#include <plist/plist.h>

#include <memory>
#include <type_traits>

namespace velmora::detail {

struct PlistNodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};

// Owns one libplist node and the tree below it. Handing a node to plist_dict_set_item or
// plist_array_append_item gives it to the container: release() it first. Never copied.
using PlistNode = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistNodeDeleter>;

} // namespace velmora::detail
