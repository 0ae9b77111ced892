#!/usr/bin/env bash
# Installs everything the project needs on Debian 12, idempotently: a second
# run finds everything in place and installs nothing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libicu-dev libbrotli-dev
  # Snowball's Russian and English stemmers, by which retrieval matches words
  libstemmer-dev
  # Snowball's Russian stop words, which give retrieval no term
  liblingua-stopwords-perl
  # the person's attached documents: a PDF's text layer (poppler), DOCX and
  # ODT through their ZIP (libzip) and XML (libxml2), OCR of scans and
  # images (Tesseract with its Russian and English models, leptonica); cairo
  # and the DejaVu fonts make the tests' own PDFs and page images
  libpoppler-cpp-dev libzip-dev libxml2-dev libcairo2-dev fonts-dejavu-core
  libtesseract-dev libleptonica-dev tesseract-ocr-rus tesseract-ocr-eng
  # the benchmark that compares poppler's and MuPDF's readers on the same PDFs
  poppler-utils mupdf-tools bc
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver xdg-utils
  # the screen reader test: the AT-SPI bus and registry, a session bus of the
  # test's own, and Python's AT-SPI bindings that read the window's tree
  at-spi2-core dbus-daemon python3-pyatspi
  curl python3
  # the package: icons drawn from the SVG, dpkg-shlibdeps, and the checks the
  # package's test runs (lintian, the desktop entry, AppStream, the window's
  # class and icon)
  librsvg2-bin dpkg-dev lintian desktop-file-utils appstream x11-utils
  # QEMU's user-mode emulation runs the program as on older processors
  qemu-user
  # clang and its runtimes: libFuzzer for the fuzz targets, ThreadSanitizer
  clang-14 libclang-rt-14-dev
  # ggml's Vulkan backend: the loader's headers, the shader compiler and the
  # SPIR-V headers it builds with; Mesa's drivers, whose lavapipe is the
  # Vulkan device the offload tests run on where there is no GPU
  libvulkan-dev glslc spirv-headers mesa-vulkan-drivers
)
# Node.js and npm build the interface; a Node.js that is already installed
# (from Debian or elsewhere) is used as it is.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=()
  [[ "$(id -u)" == 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The interface's packages, exactly as the committed lock file pins them
# (with their checksums). Reinstalled only when the lock file changed.
ui="$root/ui"
if ! cmp -s "$ui/package-lock.json" "$ui/node_modules/.quillon-lock" 2>/dev/null; then
  echo "Installing the interface's npm packages…"
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$ui/package-lock.json" "$ui/node_modules/.quillon-lock"
fi

"$root/scripts/fetch-llama.sh"
