#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: the page's
# unit tests, the native tests in a release build (end-to-end tests of the
# real window under Xvfb included) and the same native tests under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

if [ -f web/package.json ]; then
  echo "== page unit tests"
  (cd web && npm test --silent)
fi

echo "== release build and tests"
bash scripts/build.sh release
(cd build/release && xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --output-on-failure -j "$(nproc)" --timeout 600)

echo "== sanitizer build and tests"
bash scripts/build.sh asan
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$(nproc)" --timeout 900)

echo "== formatting"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 -r clang-format --dry-run -Werror
