#!/bin/bash
# The tools' --help and --version make man pages: help2man finds a synopsis,
# a description and the options in each, and the version line; the help
# fits 79 columns.
#
#   man_pages.sh HELP2MAN BUILD_DIR
set -euo pipefail
help2man=$1
build=$2
status=0
for tool in tavmir-host tavmir-localise tavmir-mkdb tavmir-render; do
  page=$("$help2man" --no-info --no-discard-stderr "$build/$tool")
  for section in '^\.TH .*"Tavmir3D [0-9]' '^\.SH SYNOPSIS' '^\.SH DESCRIPTION' '^\.SH OPTIONS' \
                 '^\\fB\\-\\-help\\fR' '^\\fB\\-\\-version\\fR'; do
    if ! grep -q -- "$section" <<<"$page"; then
      echo "$tool: the man page lacks $section" >&2
      status=1
    fi
  done
  if "$build/$tool" --help | awk 'length > 79 { found = 1 } END { exit !found }'; then
    echo "$tool: --help has lines over 79 columns" >&2
    status=1
  fi
  # Every option of the help is an option of the page.
  options=$(grep -c '^  --' < <("$build/$tool" --help))
  entries=$(grep -c '^\\fB\\-\\-' <<<"$page" || true)
  if [ "$options" -ne "$entries" ]; then
    echo "$tool: $options options in --help, $entries in the man page" >&2
    status=1
  fi
done
exit $status
