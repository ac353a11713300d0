# Sourced by the scripts that run the programs in a home of their own against the stand-in
# server: the temporary home, the server on a free port, the client's settings pointing at it.

# shellcheck source=desktop.sh
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"  # for await

# use_home HOME [RUNTIME_DIR]: points HOME and the XDG directories into HOME, the runtime
# directory (made, private) at RUNTIME_DIR when one is given, and makes the client's settings
# folder.
use_home() {
  local home=$1 runtime=${2:-}
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  export XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state
  mkdir -p "$XDG_CONFIG_HOME/hourloom/hl-client"
  if [[ -n $runtime ]]; then
    export XDG_RUNTIME_DIR=$runtime
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
  fi
}

# write_client_settings PORT [SECTION...]: the client's settings file with the server at
# 127.0.0.1:PORT in each SECTION ("server" when none is named). More can be appended to
# $client_settings.
write_client_settings() {
  local port=$1 section
  shift
  (($#)) || set -- server
  client_settings=$XDG_CONFIG_HOME/hourloom/hl-client/hl-client.toml
  for section in "$@"; do
    printf '[%s]\nhostname = "127.0.0.1"\nport = "%s"\n' "$section" "$port"
  done >"$client_settings"
}

# start_testserver BINARY LOG [ARGUMENT...]: starts the stand-in server on a port the system
# picks, its output in LOG, and sets `server_pid` and `port` (read back from the address it
# says it listens on). Returns 1 when it does not say so within 10 s.
start_testserver() {
  local binary=$1 log=$2
  shift 2
  "$binary" --port 0 "$@" >"$log" 2>&1 &
  server_pid=$!
  if ! await grep -q "listening on http://" "$log"; then
    echo "the stand-in server did not start" >&2
    cat "$log" >&2
    return 1
  fi
  port=$(sed -n 's/.*listening on http:\/\/[^ ]*:\([0-9]*\).*/\1/p' "$log" | head -n1)
}
