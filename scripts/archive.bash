# SPDX-License-Identifier: MIT
# Sourced by the scripts that pack the portable tarball and the Windows zip:
# the same bytes from any clone, at any path, time, umask, time zone or
# locale. Every time is the last commit's (SOURCE_DATE_EPOCH, which the
# binutils that strip and link honour too), every owner root, every mode
# 0644 or 0755, the members sorted by name.
#   source_date_epoch ROOT        exports SOURCE_DATE_EPOCH
#   pack_archive BUILD NAME KIND  BUILD/NAME.tar.gz or BUILD/NAME.zip, of
#                                 what BUILD installs, stripped

source_date_epoch() {
  local root="$1"
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
      SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)"
    else
      SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Timestamp)"
    fi
  fi
  export SOURCE_DATE_EPOCH
}

archive_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

pack_archive() {
  local build="$1" name="$2" kind="$3"
  local stage="$build/stage"
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage/$name" --strip >&2
  if [ "$kind" = zip ]; then
    # For Windows readers: CR LF, and the manual page as text beside it.
    sed 's/$/\r/' "$stage/$name/README.md" >"$stage/$name/README.txt"
    rm "$stage/$name/README.md"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$archive_root/man/velmora.1" 2>/dev/null |
      col -bx | sed 's/$/\r/' >"$stage/$name/velmora.txt"
  fi
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  find "$stage" -type f \( -name velmora -o -name '*.exe' \) -exec chmod 0755 {} +
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  case "$kind" in
    tar.gz)
      LC_ALL=C tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 \
        --group=0 --numeric-owner --format=gnu -C "$stage" -cf - "$name" |
        gzip -9 -n >"$build/$name.tar.gz"
      ;;
    zip)
      rm -f "$build/$name.zip"
      # Zip keeps local times: the same in every time zone only in one.
      (cd "$stage" && find "$name" | LC_ALL=C sort |
        TZ=UTC zip -X -q -D -@ "../$name.zip")
      ;;
  esac
  rm -rf "$stage"
}
