// The settings page's files, built into eqctl from tools/eqctl/ui by
// cmake/EmbedFiles.cmake, so that the page needs no files and no network.
#pragma once

#include <cstddef>

namespace eqctl {

struct UiAsset {
  const char* Name;  // the file's name in tools/eqctl/ui
  const unsigned char* Bytes;
  std::size_t Size;
};

extern const UiAsset kUiAssets[];
extern const std::size_t kUiAssetCount;

}  // namespace eqctl
