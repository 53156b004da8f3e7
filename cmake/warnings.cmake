set(TESSARY_WARNINGS -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wunused -Woverloaded-virtual -Wpedantic -Wimplicit-fallthrough)

function(tessary_warnings target)
  target_compile_options(${target} PRIVATE ${TESSARY_WARNINGS})
endfunction()
