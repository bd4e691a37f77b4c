// Writing an output file so that whoever reads it sees the old file or the
// new one whole, never a part: the bytes go to a temporary file in the same
// folder, are flushed, and the temporary file is then renamed over the name.
// When anything fails the temporary file is removed and the old file is as
// it was (a full disk or a size limit leaves no cut-off file behind). One
// implementation per system: posix/ renames, win32/ moves with
// MoveFileExW, and takes and gives names in UTF-8.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace eq_tools {

// One replacement of a file. A symbolic link is followed, and its final
// target replaced in the target's folder, so that the link stays a link. An
// existing file keeps its permission bits (and its group where the user may
// give it); on Windows a read-only one is refused, and the new file has the
// folder's permissions, as any new file there. A name that is not a regular
// file (a device such as /dev/null or NUL, a pipe) has nothing to replace
// and is written as it is.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();  // discards what was not committed
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Makes the file to write for `path`; "" when done, otherwise why not (a
  // folder, a file this user may not write, a folder without room).
  std::string Create(const std::string& path);
  // Where the new contents go, after a successful Create (on Windows a C
  // run-time descriptor of the file's handle).
  int Descriptor() const { return fd_; }
  // Writes all of `bytes` at the end of what is written so far.
  std::string Write(std::string_view bytes);
  // Flushes the file and gives it the name; "" when done. On failure the
  // old file is as it was.
  std::string Commit();
  // Removes the temporary file; the old file is as it was.
  void Discard();

 private:
  std::string target_;     // the file that is replaced: `path` with links followed
  std::string temporary_;  // "" when writing in place, or nothing is made
  mode_t mode_ = 0;        // what the new file gets when it takes the name (POSIX)
  int fd_ = -1;
};

// Replaces the file at `path` with `contents`; "" when done, otherwise why
// not, with the old file as it was.
std::string ReplaceFile(const std::string& path, std::string_view contents);

}  // namespace eq_tools
