# OSTREL_SANITIZE builds everything (library, tool, tests) with AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer, for `./run test --sanitize` in build-sanitize/.
# Undefined behaviour ends the process, so that CTest sees it as a failure.
option(OSTREL_SANITIZE "Build with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer" OFF)
if(OSTREL_SANITIZE)
    set(OSTREL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_compile_options(${OSTREL_SANITIZE_FLAGS})
    add_link_options(${OSTREL_SANITIZE_FLAGS})
endif()
