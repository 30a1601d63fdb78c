# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer for every target,
# stopping at the first report.
option(QUILLMERE_SANITIZE "Build with ASan, LSan and UBSan" OFF)
# ThreadSanitizer for the work that runs beside the window; it cannot be combined with ASan.
option(QUILLMERE_TSAN "Build with ThreadSanitizer" OFF)
add_library(quillmere_sanitizers INTERFACE)
if(QUILLMERE_SANITIZE AND QUILLMERE_TSAN)
  message(FATAL_ERROR "QUILLMERE_SANITIZE and QUILLMERE_TSAN cannot be on together")
endif()
if(QUILLMERE_SANITIZE)
  set(_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(QUILLMERE_TSAN)
  set(_flags -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(_flags)
  target_compile_options(quillmere_sanitizers INTERFACE ${_flags})
  target_link_options(quillmere_sanitizers INTERFACE ${_flags})
endif()

function(quillmere_target target)
  target_link_libraries(${target} PRIVATE quillmere_warnings quillmere_sanitizers)
endfunction()

# How many times slower a sanitized build runs, for the tests' time limits.
if(QUILLMERE_SANITIZE OR QUILLMERE_TSAN)
  set(quillmere_slowdown 4)
else()
  set(quillmere_slowdown 1)
endif()
