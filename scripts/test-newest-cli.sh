#!/usr/bin/env bash
# Runs the tests that drive the real Claude Code CLI against the newest
# published version instead of the pinned one (scripts/claude-cli.version),
# installed into build/newest-cli. Builds first when needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_BUILD_DIR:-$root/build}
prefix=$build/newest-cli
newest=$(npm view @anthropic-ai/claude-code version)
QUILLSTONE_CLI_VERSION=$newest QUILLSTONE_CLI_PREFIX=$prefix "$root/scripts/setup.sh" --test
"$root/scripts/build.sh" --all
echo "Claude Code CLI $newest"
export QUILLSTONE_TEST_CLAUDE=$prefix/node_modules/.bin/claude
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 300 -R 'RealCli')
