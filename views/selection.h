// The selection of a listing of selectors (the descriptor table), as a
// value: what the commands and menus that act on its selected row read,
// never the texts the listing draws.
#pragma once

#include <cstdint>

namespace tv {

// The selected row of a selector listing.
struct ListedObject {
  uint32_t selector = 0;
  bool object = false;  // the entry is an object (it can be viewed, saved, deleted)
  friend bool operator==(const ListedObject&, const ListedObject&) = default;
};

}  // namespace tv
