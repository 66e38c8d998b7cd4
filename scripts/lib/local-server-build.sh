# Sourced by scripts that build against the team server scripts/serve runs on
# this machine. Sets `build` (build-local/) and `configure` (that server's
# address, publishable key and CA certificate), or exits when none is found.
data="${MARVOLA_SERVER_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/marvola-server}"
port="${MARVOLA_SERVER_PORT:-54321}"
if [ ! -r "$data/publishable-key" ] || [ ! -r "$data/tls/ca.pem" ]; then
  echo "No team server found in $data: start scripts/serve first (MARVOLA_SERVER_DATA names its folder)." >&2
  exit 1
fi
build="${MARVOLA_BUILD_DIR:-$root/build-local}"
configure=(-DSUPABASE_URL="https://localhost:$port"
           -DSUPABASE_PUBLISHABLE_KEY="$(tr -d '[:space:]' < "$data/publishable-key")"
           -DSUPABASE_CA_CERT="$data/tls/ca.pem"
           -DMARVOLA_BUILD_TESTS=OFF -DMARVOLA_BUILD_BENCH=OFF)
