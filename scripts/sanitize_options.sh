#!/usr/bin/env bash
# Prints the CMake options of the sanitizer build (build-asan): clang, ASan +
# UBSan, and libFuzzer's coverage instrumentation in every library, so the
# same build runs the tests, the GUI tour and the fuzz targets.
#
# Debug (assertions on, Qt's included) but optimised at -O1: the sanitizers
# still see every access, and the tests run about twice as fast as at -O0.
echo -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
  -DTESSVANE_SANITIZE=ON -DTESSVANE_FUZZ=ON
