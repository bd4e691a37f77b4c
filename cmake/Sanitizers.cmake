# AddressSanitizer + UndefinedBehaviorSanitizer for the whole build; any
# finding stops the program, so a test run either stays clean or fails.
if(EQ_SANITIZE)
  set(EQ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                         -fno-omit-frame-pointer)
  add_compile_options(${EQ_SANITIZER_FLAGS})
  add_link_options(${EQ_SANITIZER_FLAGS})
endif()

# Fuzzing: coverage instrumentation for everything; the fuzz targets link the driver.
if(EQ_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
