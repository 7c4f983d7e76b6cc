# Shared start of the benchmark scripts: sourced, never run. Sets `root`,
# resolves `binary` from the first argument (default: an optimised build made
# here) and points HOME and the XDG folders into a scratch folder `scratch`,
# removed on exit, so no benchmark touches the user's fonts or projects.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=${1:-}
if [[ -z "$binary" ]]; then
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLOWICK_TESTS=OFF >/dev/null
  cmake --build "$build" --target tallowick >/dev/null
  binary="$build/tallowick"
fi
binary=$(realpath "$binary")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
mkdir -p "$HOME"
