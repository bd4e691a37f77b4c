// Messages about the settings store that name its path and the real cause of
// a failure, where the writer only has an error number. The store's place is
// each system's own: a folder on POSIX, the registry on Windows.
#pragma once

#include <string>
#include <string_view>

#include "settings_writer.h"

namespace eq_tools {

// -1 when the store has a usable location. Otherwise, after a message, the
// exit status: kExitRefused for a relative EQ_HOME or HOME (it would name
// another store in every folder), kExitFailure when there is no location.
// Always -1 on Windows.
int CheckStoreLocation(std::string_view program);

// Where `part` lives, for messages; "" when the store has no location.
std::string StorePathOf(settings_writer::StorePart part);

// After an operation on `part` failed with `error`: names the first step of
// its path, from the store's home down, that is not what the store needs ("…
// is a symbolic link", "… is not a folder", "… is not a regular file"), or
// else the part's path with the error's own text.
std::string DescribeStoreFailure(settings_writer::StorePart part, int error);

// The first step of `path`, from the store's `home` down, that is not what
// the store needs, as DescribeStoreFailure says it; "" when none is.
std::string FirstWrongStep(const std::string& home, const std::string& path);

// Where the store is, in a sentence or two for a program's help.
std::string StoreLocationHelp();

}  // namespace eq_tools
