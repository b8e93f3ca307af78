#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
# liblockfile-bin brings dotlockfile, with which the reader locks a mailbox in a
# spool that only group mail may write; procmail, acl and attr serve the tests
# of delivery, ACLs and extended attributes. msmtp hands mail to an SMTP server
# (python3-aiosmtpd is the local one the tests run), w3m turns HTML into text,
# mailcap brings /etc/mailcap, and mandoc checks the manual pages.
packages=(g++ cmake ninja-build pkg-config libncurses-dev googletest libgtest-dev libgmock-dev
          tmux clang clang-format python3 s-nail liblockfile-bin procmail acl attr
          msmtp python3-aiosmtpd w3m mailcap mandoc)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
