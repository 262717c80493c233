# Sourced by scripts/test, scripts/run, scripts/package and the suites' scripts: installs those Debian packages of a list that are not
# installed yet. That takes root; without it, the missing packages are only named.
#
#   install_missing WHO LOG PACKAGE...    WHO names the caller in messages; apt's output goes to LOG

install_missing() {
    local who=$1 log=$2 missing=() package arch status
    shift 2
    for package in "$@"; do
        # Each missing package is named once, however many of the lists given hold it.
        if printf '%s\n' "${missing[@]}" | grep -qxF -- "$package"; then continue; fi
        # A name without an architecture means the machine's own, or one for every architecture;
        # dpkg lists each architecture a package is there for, as libgtest-dev is with i386.
        arch="$(dpkg --print-architecture)"
        if [[ $package == *:* ]]; then arch=${package##*:}; fi
        status="$(dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$package" \
            2>/dev/null || true)"
        if ! grep -qxE "($arch|all) installed" <<<"$status"; then missing+=("$package"); fi
    done
    if ((${#missing[@]} == 0)); then return 0; fi
    if ((EUID != 0)); then
        echo "$who: needs ${missing[*]}; run as root to install them" >&2
        return 1
    fi
    echo "$who: installing ${missing[*]} (log: $log)" >&2
    # An i386 package (wine32:i386) is seen by apt only once that architecture is added.
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
        ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    mkdir -p "$(dirname "$log")"
    if ! { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"; } \
        </dev/null >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        return 1
    fi
}
