# OSTREL_BUILD_FUZZ builds the libFuzzer targets of tests/fuzz/ (`./run fuzz`, in build-fuzz/).
# libFuzzer comes with clang: configure with CMAKE_CXX_COMPILER=clang++-14. Every object gets
# the fuzzer's coverage and AddressSanitizer and UndefinedBehaviorSanitizer; Debian's Qt is
# built with g++ and links with it unchanged (same C++ library), only uninstrumented.
option(OSTREL_BUILD_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(OSTREL_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "OSTREL_BUILD_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++-14")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
