#!/usr/bin/env bash
# Checks the sources' format, builds diskpie and runs every test: a plain
# build, then the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the queue, walk, app-name cache,
# deletion and find tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

bash scripts/check-format.sh

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISKPIE_BENCH=ON
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs" --timeout 300)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDISKPIE_SANITIZE=ON -DDISKPIE_BENCH=OFF
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs" --timeout 600)

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISKPIE_TSAN=ON -DDISKPIE_UI=OFF -DDISKPIE_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target platform_tests model_tests scan_tests classify_tests delete_tests browse_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" --timeout 600 -LE '^classify_tests$' -R 'Dispatch|OrderedApply|Walk|Scan|Race|NodeTree')
# The app-name caches, read by threads classifying ahead while the walk fills them.
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" --timeout 600 -L '^classify_tests$' -R 'AppClassifiersTest\.Ahead')
# The finder's searches, replaced and cancelled from another thread.
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" --timeout 600 -L '^browse_tests$' -R 'NodeFinder|FindNodes')
# The deleters answer from other threads (the photo library) and run children.
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" --timeout 600 -L '^delete_tests$')
