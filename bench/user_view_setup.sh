#!/usr/bin/env bash
# Installs the peer mail readers that bench/user_view_bench times beside the
# reader, when they are missing (script, from util-linux, gives mutt its
# terminal).
set -euo pipefail
missing=()
for p in s-nail mutt bsdutils; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
