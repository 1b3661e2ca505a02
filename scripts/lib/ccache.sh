# Sourced by the build scripts: a cache large enough for the two trees
# scripts/test builds (plain, sanitizers), so that building one never
# evicts another's objects. ccache's default of 5 GB is less than that; a
# larger size set in CCACHE_MAXSIZE or ccache's configuration stays.
murla_ccache_min_gib=12
if command -v ccache >/dev/null; then
  # ccache prints the size with a unit (25.0G, 5.0G, 500.0M); 0 is unlimited.
  murla_ccache_size="${CCACHE_MAXSIZE:-$(ccache -k max_size 2>/dev/null)}"
  if [[ $murla_ccache_size != 0 ]] &&
    ! numfmt --from=iec "${murla_ccache_size%B}" 2>/dev/null |
      awk -v min="$((murla_ccache_min_gib * 1024 * 1024 * 1024))" '{ exit !($1 >= min) }'; then
    export CCACHE_MAXSIZE="${murla_ccache_min_gib}G"
  fi
  unset murla_ccache_size
fi
unset murla_ccache_min_gib
