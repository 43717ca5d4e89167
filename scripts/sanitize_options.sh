#!/usr/bin/env bash
# Prints the CMake options of the sanitizer build (build-asan): clang, ASan +
# UBSan, and libFuzzer's coverage instrumentation in every library, so the
# same build runs the tests, the GUI tour and the fuzz targets.
echo -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTESSVANE_SANITIZE=ON -DTESSVANE_FUZZ=ON
