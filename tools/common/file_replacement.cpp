// What both systems' replacements share: one whole replacement of a file.
#include "file_replacement.h"

namespace eq_tools {

std::string ReplaceFile(const std::string& path, std::string_view contents) {
  FileReplacement file;
  if (std::string problem = file.Create(path); !problem.empty()) return problem;
  if (std::string problem = file.Write(contents); !problem.empty()) return problem;
  return file.Commit();
}

}  // namespace eq_tools
