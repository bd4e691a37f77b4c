# The project's own code builds without warnings. Every preset (and so CI)
# makes them errors; a project that embeds this one, or a newer compiler with
# new warnings, gets them reported without failing the build.
option(EQ_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  if(EQ_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
  endif()
endif()
