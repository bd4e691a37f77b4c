// The file-backed per-user store shared by the POSIX registry and event back
// end and by the settings writer: where the store lives and how its
// directories, values and event files are opened. Nothing here allocates;
// every path step is opened relative to its parent without following
// symbolic links.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace posix_store {

// Folder of the store under the user's configuration directory when
// EQ_HOME is unset.
inline constexpr char kDefaultFolder[] = "equalizer";

// Below the home: the registry's keys, and the named events.
inline constexpr char kRegistryFolder[] = "registry";
inline constexpr char kEventsFolder[] = "events";

// The settings programs' change lock, in the settings key's directory; the
// dot keeps it from ever looking like a value.
inline constexpr char kChangeLockFile[] = ".EQSettings.lock";

// Finds the store's home: $EQ_HOME, else $XDG_CONFIG_HOME/equalizer (when
// absolute), else $HOME/.config/equalizer, else the same below the password
// database's home of the user. False with errno set: EINVAL when EQ_HOME or
// HOME is relative (it would name another store in every folder), ENOENT
// when there is no home at all, ENAMETOOLONG.
bool ResolveHome(char (&home)[PATH_MAX]);

// Closes a descriptor without disturbing the errno of the failure being reported.
void CloseKeepingErrno(int fd);

// Opens the store's home (ResolveHome). With `create`, missing directories
// are made (0700). Returns a directory descriptor, or -1 with errno set.
int OpenHomeDirectory(bool create);

// Opens the directory of a registry key ("Software\Equalizer" becomes
// registry/Software/Equalizer below the home). With `create`, missing
// directories are made (0700). Returns a descriptor, or -1 with errno set.
int OpenKeyDirectory(const char16_t* keyPath, bool create);

// Turns a registry value or event name into a file name. Names are ASCII;
// anything that could leave its directory ("/", ".", "..", empty) is refused.
inline constexpr int kMaxNameLength = 255;
bool ToFileName(const char16_t* name, char (&fileName)[kMaxNameLength + 1]);

// Reads the regular file `fileName` in `directory` into `data` without
// following links; a FIFO or device is refused (EINVAL) without being opened.
// `*length` receives the bytes read, or the file's size when it is larger than
// `room` (EMSGSIZE: nothing is read). Returns 0 or an error number.
int ReadValueFile(int directory, const char* fileName, void* data, std::size_t room,
                  std::size_t* length);

// Opens `name` in `directory` with `flags` (O_CREAT makes it 0600), without
// following a link and without blocking, so that a FIFO put in its place
// cannot hold the caller. Anything but a regular file is refused (EINVAL).
// `info`, when given, receives the open file's status. A descriptor, or -1
// with errno set.
int OpenRegularFileAt(int directory, const char* name, int flags, struct stat* info = nullptr);

// How many events one process may hold open at once: the POSIX back end
// hands out handles 1 to this from a table of its own.
inline constexpr int kMaxOpenEvents = 4;

// An event's state is the first 32-bit word of its file: 0 not signalled,
// anything else signalled; a file shorter than the word is not signalled.
inline constexpr int kEventWordSize = 4;

// Whether the event file open on `fd` is signalled: one read, nothing reset
// or allocated. A read that fails or comes short counts as not signalled.
bool EventWordRaised(int fd);

// How soon an engine holding an event file notices that the name now leads to
// another file (renamed over, removed and made again, or the file, its folder
// or the whole store moved aside) and follows it.
inline constexpr int kEventNameCheckMilliseconds = 100;

// The path of the event file `fileName` (see ToFileName) below the store's
// home, as it is named now. False with errno set as for ResolveHome.
bool EventFilePath(const char* fileName, char (&path)[PATH_MAX]);

// Opens the event file `fileName` (see ToFileName) read-write, creating
// events/ (0700) and the file (0600, empty) when missing. Anything but a
// regular file is refused (EINVAL). `info`, when given, receives the file's
// status. A descriptor, or -1 with errno set.
int OpenEventFile(const char* fileName, struct stat* info = nullptr);

// Reads the state of the event file `fileName` without resetting it and
// without creating anything, for a watcher that must leave each raise to the
// engine that polls it. `*raised` is false also when the file or events/ is
// missing or shorter than the word. Returns 0 or an error number.
int PeekEventFile(const char* fileName, bool* raised);

}  // namespace posix_store
