# What the scripts need from the machine, installed where it is missing.
# Sourced by every script in scripts/:
#
#   need_debs PKG...   installs the Debian packages that are not installed
#                      (apt-get, as root); without root it names them and
#                      exits 1, so a run never half-works. CMD:PKG asks for
#                      the command CMD, from PKG only where CMD is missing
#                      (node and npm may come from elsewhere than Debian)
#   need_npm DIR       installs DIR's npm dependencies from its lock file
#                      (npm ci) unless they are there already; no browser is
#                      ever downloaded
#
# Only the package registries are used: Debian's and npm's.

# Installed without their recommended packages: CUPS for the tests' private
# daemons (the socket backend is in cups; its recommends would bring
# printer drivers, filters and a discovery daemon that no test uses).
NO_RECOMMENDS_DEBS="cups cups-daemon cups-client"

need_debs() {
  local missing=() pkg
  for pkg in "$@"; do
    if [[ $pkg == *:* ]]; then
      command -v "${pkg%%:*}" >/dev/null && continue
      pkg=${pkg#*:}
    fi
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q ' installed$' || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" != 0 ]; then
    echo "${0##*/}: missing Debian packages: ${missing[*]}; run once as root to install them" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  # Another apt (a second script, the machine's own updates) may hold the lock.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  local plain=() bare=()
  for pkg in "${missing[@]}"; do
    if [[ " $NO_RECOMMENDS_DEBS " == *" $pkg "* ]]; then bare+=("$pkg"); else plain+=("$pkg"); fi
  done
  ((${#plain[@]} == 0)) || DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${plain[@]}" >/dev/null
  ((${#bare[@]} == 0)) || DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${bare[@]}" >/dev/null
}

need_npm() {
  local dir=$1
  # npm ci writes node_modules/.package-lock.json last: newer than the lock
  # file means the tree matches it.
  if [ -f "$dir/node_modules/.package-lock.json" ] &&
    [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ]; then
    return 0
  fi
  (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}
