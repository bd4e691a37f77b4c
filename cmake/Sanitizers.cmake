# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build; any
# finding stops the program, so a test run either stays clean or fails.
# "undefined" leaves out a float converted to an integer it does not fit,
# which the tools and plugins do with outside numbers: that check is added.
if(EQ_SANITIZE)
  set(EQ_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${EQ_SANITIZER_FLAGS})
  add_link_options(${EQ_SANITIZER_FLAGS})
endif()

# ThreadSanitizer, for what runs on more than one thread (the plugins and
# their store followers). It cannot share a process with AddressSanitizer.
if(EQ_SANITIZE_THREAD)
  if(EQ_SANITIZE)
    message(FATAL_ERROR "EQ_SANITIZE and EQ_SANITIZE_THREAD cannot be used together")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzzing: coverage instrumentation for everything; the fuzz targets link the driver.
if(EQ_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A finding's stack needs only line tables, and the instrumented builds run
# well at -O1 (the level the sanitizers are made for) and build in half
# the time of -O2 with full debug information; the fuzzers keep -O2 for
# their rate.
if(EQ_SANITIZE OR EQ_SANITIZE_THREAD OR EQ_BUILD_FUZZERS)
  foreach(language C CXX)
    set(flags "${CMAKE_${language}_FLAGS_RELWITHDEBINFO}")
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" flags "${flags}")
    if(NOT EQ_BUILD_FUZZERS)
      string(REGEX REPLACE "(^| )-O2( |$)" "\\1-O1\\2" flags "${flags}")
    endif()
    set(CMAKE_${language}_FLAGS_RELWITHDEBINFO "${flags}")
  endforeach()
endif()
