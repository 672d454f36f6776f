#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs
# each for a bounded time: FUZZ_SECONDS per target (default 600). Not part of CI.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${FUZZ_BUILD:-$here/build-fuzz}"
seconds="${FUZZ_SECONDS:-600}"
jobs="${FUZZ_JOBS:-4}"

if ! command -v clang++ >/dev/null; then
  echo "[fuzz] clang++ is needed (apt-get install clang)" >&2
  exit 1
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCALDORA_BUILD_TESTS=OFF -DCALDORA_BUILD_SHELL=OFF -DCALDORA_FUZZ=ON >/dev/null
ninja -C "$build" -j"$jobs" webpage_html_fuzz docconv_zip_fuzz

# Seeds: a few pages, and archives from Python's zipfile with each method it writes.
seeds="$build/fuzz-seeds"
mkdir -p "$seeds/html" "$seeds/zip"
printf '%s' '<html><head><title>T</title><meta property="og:title" content="x"></head><body><article><h1>H</h1><p>a <a href="/x">l</a> <img src="i.png" alt="i"></p><pre><code>#include &lt;v&gt;</code></pre><ul><li>a</li></ul><blockquote>q</blockquote></article></body></html>' > "$seeds/html/page.html"
printf '%s' '<!-- c --><script>x</script><main><table><tr><td>1</td></tr></table></main>' > "$seeds/html/table.html"
python3 - "$seeds/zip" <<'PY'
import sys, zipfile, os
out = sys.argv[1]
for name, method in (("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED), ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)):
    with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w", compression=method) as z:
        z.writestr("word/document.xml", '<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>a</w:t><w:tab/></w:r></w:p></w:body></w:document>')
        z.writestr("full.md", "# T\n![i](images/a.png)\n")
        z.writestr("images/a.png", b"\x89PNG")
PY

status=0
for target in webpage_html_fuzz:html docconv_zip_fuzz:zip; do
  binary="${target%%:*}"
  corpus="$build/fuzz-corpus/${target##*:}"
  mkdir -p "$corpus"
  echo "[fuzz] $binary for ${seconds}s"
  path=$(find "$build" -name "$binary" -type f -perm -u+x | head -1)
  (cd "$build" && "$path" "$corpus" "$seeds/${target##*:}" -max_total_time="$seconds" -rss_limit_mb=2048 \
     -timeout=30 -print_final_stats=1 2>&1 | tail -25) || status=1
done
exit $status
