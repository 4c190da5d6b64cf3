# SPDX-License-Identifier: MIT
# Sourced by the scripts that pack the portable tarball and the Windows zip:
# the same bytes from any clone, at any path, time, umask, time zone or
# locale. Every time is the last commit's (SOURCE_DATE_EPOCH, which the
# binutils that strip and link honour too), every owner root, every mode
# 0644 or 0755, the members sorted by name.
#   source_date_epoch ROOT        exports SOURCE_DATE_EPOCH
#   pack_archive BUILD NAME KIND [SOURCES]
#                                 BUILD/NAME.tar.gz or BUILD/NAME.zip, of
#                                 what BUILD installs, stripped, with the
#                                 manual as text; a tarball also says where
#                                 the sources of its libraries are (the
#                                 folder SOURCES that scripts/build-portable
#                                 fills beside it)
#   render_manual                 the manual page as plain text, on stdout
#   check_static_pie BINARY       fails unless BINARY is a static PIE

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

# The one rendering of the page as text, for every archive and for the
# Debian package's README (debian/rules): the same bytes in any locale
# (groff's own ASCII device, whatever the caller's), no hyphenation, no
# overstriking; characters beyond ASCII as groff spells them in ASCII.
render_manual() {
  LC_ALL=C groff -t -man -mtty-char -Tascii -rHY=0 -rLL=78n -rLT=78n \
    -P-c -P-b -P-o -P-u "$archive_root/man/velmora.1" 2>/dev/null
}

# Read from the file itself, whatever machine it is for: a position-
# independent executable (ELF type DYN) that no interpreter loads and that
# needs no library, so that ASLR moves it and nothing but the kernel runs it.
check_static_pie() {
  local binary="$1"
  if ! readelf -h "$binary" | grep -q "Type: *DYN"; then
    echo "$binary is not position-independent:" >&2
    readelf -h "$binary" | grep "Type:" >&2
    return 1
  fi
  if readelf -l "$binary" | grep -q "program interpreter" ||
    readelf -d "$binary" | grep -q "(NEEDED)"; then
    echo "$binary is linked dynamically:" >&2
    readelf -d "$binary" >&2
    return 1
  fi
}

# Where the sources of the LGPL's libraries in the binary are, and what a
# relink takes, for the tarball.
write_sources_notice() {
  local sources="$1" out="$2" version commit
  version="$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$archive_root/CMakeLists.txt")"
  commit="$(git -C "$archive_root" rev-parse HEAD 2>/dev/null || echo unknown)"
  {
    cat <<TEXT
Sources of the libraries in this velmora
========================================

The velmora binary in this archive is linked statically. It holds glibc,
libacl and libattr, which are under the GNU Lesser General Public License
version 2.1 or later (licenses/LGPL-2.1.txt, licenses/glibc-LICENSES.txt,
licenses/libacl.txt, licenses/libattr.txt); TinyXML, under the zlib
licence (licenses/TinyXML.txt); and libstdc++ and libgcc, under the GPL
version 3 with the GCC Runtime Library Exception
(licenses/GCC-exception-3.1.txt, licenses/GPL-3.txt); velmora itself is
under the MIT licence (licenses/velmora.txt).

Their complete sources are distributed beside this archive, as the Debian
source packages that the build linked, in the folder

  $(basename "$sources")/

Each is unpacked with "dpkg-source -x NAME.dsc", which checks every file
against the sums in the .dsc:

TEXT
    local dsc
    for dsc in "$sources"/*.dsc; do
      echo "  $(basename "$dsc")  sha256 $(sha256sum <"$dsc" | cut -d' ' -f1)"
    done
    cat <<TEXT

and velmora's own source, velmora-$version.tar.gz (commit $commit).
TEXT
    if [ -s "$sources/MISSING" ]; then
      cat <<TEXT

Debian's archive no longer held these files of the packages the build
linked, so they are not beside this archive:

$(sed 's/^/  /' "$sources/MISSING")

For three years from the date of this archive, the velmora maintainers
<maintainers@velmora.example.org> will give anyone who asks a copy of
these files, the complete corresponding source of that library, for no
more than the cost of sending it.
TEXT
    fi
    cat <<TEXT

To relink velmora with a changed library: unpack velmora's source and
build the library's changed package (dpkg-buildpackage), install its
development package (libc6-dev, libacl1-dev, libattr1-dev or
libtinyxml-dev), then, on Debian $(. /etc/os-release && echo "$VERSION_ID"):

  scripts/build-portable            # x86-64
  scripts/build-portable aarch64    # arm64, cross-built

which links build-portable*/velmora statically against the installed
libraries (-DVELMORA_PORTABLE=ON) and runs the test suite against it.
TEXT
  } >"$out"
}

pack_archive() {
  local build="$1" name="$2" kind="$3" sources="${4:-}"
  local stage="$build/stage"
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage/$name" --strip >&2
  render_manual >"$stage/$name/velmora.txt"
  if [ -n "$sources" ]; then
    # glibc asks for its LICENSES, which only its source carries.
    local orig
    orig="$(find "$sources" -maxdepth 1 -name 'glibc_*.orig.tar.xz' | head -n 1)"
    [ -n "$orig" ] || {
      echo "no glibc source in $sources" >&2
      return 1
    }
    tar -xJf "$orig" --wildcards --to-stdout '*/LICENSES' \
      >"$stage/$name/licenses/glibc-LICENSES.txt"
    write_sources_notice "$sources" "$stage/$name/SOURCES.txt"
  fi
  if [ "$kind" = zip ]; then
    # For Windows readers: every text with CR LF line ends.
    find "$stage/$name" -name '*.txt' -exec sed -i 's/$/\r/' {} +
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
