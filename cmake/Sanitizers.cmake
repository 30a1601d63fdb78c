# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer for every target,
# stopping at the first report.
option(QUILLMERE_SANITIZE "Build with ASan, LSan and UBSan" OFF)
add_library(quillmere_sanitizers INTERFACE)
if(QUILLMERE_SANITIZE)
  set(_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(quillmere_sanitizers INTERFACE ${_flags})
  target_link_options(quillmere_sanitizers INTERFACE ${_flags})
endif()

function(quillmere_target target)
  target_link_libraries(${target} PRIVATE quillmere_warnings quillmere_sanitizers)
endfunction()

# How many times slower a sanitized build runs, for the tests' time limits.
if(QUILLMERE_SANITIZE)
  set(quillmere_slowdown 4)
else()
  set(quillmere_slowdown 1)
endif()
