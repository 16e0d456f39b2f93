#!/usr/bin/env bash
# Installs the Debian packages the build and the test suites need, only those
# that are missing. Usage: install-deps.sh [linux] As root it installs them; otherwise it prints the line to run.
set -euo pipefail

# With "linux", only what the Linux build and its tests need (make demo);
# otherwise also the benchmarks, the Windows toolchain and Wine, and clang
# (Debian's, 14 or later) for the clang presets' lock-rule check (with LLVM's
# linker for the Windows one) and, with its libFuzzer runtime, for the fuzz
# targets.
linux_packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev googletest
                libsamplerate0-dev libpulse-dev libsndfile1-dev pulseaudio pulseaudio-utils sox)
packages=("${linux_packages[@]}")
if [ "${1:-all}" != linux ]; then
  packages+=(libbenchmark-dev g++-mingw-w64-i686 wine wine32:i386 clang lld libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

needs_i386=false
for package in "${missing[@]}"; do [[ $package == *:i386 ]] && needs_i386=true; done

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  $needs_i386 && echo "  sudo dpkg --add-architecture i386" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

if $needs_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
