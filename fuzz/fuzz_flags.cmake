# Compile flags of the fuzz tree: coverage hooks without libFuzzer's main, plus ASan and UBSan,
# so every library object is instrumented; only the targets link the fuzzer itself.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TESSARY_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
# Without the function-type check: clang 14 cannot emit its prologue data for coroutines built with
# coverage hooks ("Cannot represent a difference across sections").
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                    -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
