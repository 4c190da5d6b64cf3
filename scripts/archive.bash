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
#   check_licences_whole TOP      fails unless every licence text that a
#                                 file of the unpacked archive TOP names is
#                                 in TOP/licenses (pack_archive checks)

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
    -P-c -P-b -P-o -P-u "$archive_root/man/${1:-velmora}.1" 2>/dev/null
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

# Where the sources of the LGPL's libraries in the binary are, that they
# travel with the tarball, and how to relink the binary, for the tarball.
write_sources_notice() {
  local sources="$1" out="$2" version commit folder arch
  version="$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$archive_root/CMakeLists.txt")"
  commit="$(git -C "$archive_root" rev-parse HEAD 2>/dev/null || echo unknown)"
  folder="$(basename "$sources")"
  # velmora-VERSION-linux-ARCH-sources
  arch="${folder%-sources}"
  arch="${arch##*-}"
  {
    cat <<TEXT
Sources of the libraries in this velmora
========================================

The one program in this archive, velmora, is linked statically. It holds
glibc, libacl and libattr, which are under the GNU Lesser General Public
License version 2.1 or later (licenses/LGPL-2.1.txt,
licenses/glibc-LICENSES.txt, licenses/libacl.txt, licenses/libattr.txt);
TinyXML, under the zlib licence (licenses/TinyXML.txt); and libstdc++ and
libgcc, under the GPL version 3 with the GCC Runtime Library Exception
(licenses/GCC-exception-3.1.txt, licenses/GPL-3.txt); velmora itself is
under the MIT licence (licenses/velmora.txt). Where a notice names a
licence text in /usr/share/common-licenses/, where Debian keeps them, that
text is in licenses/ under the same name with .txt added (the libacl and
libattr notices name the GPL version 2, licenses/GPL-2.txt, for their
tools); where glibc's notices name its file COPYING.LIB, that is
licenses/LGPL-2.1.txt.

The sources folder is part of this distribution
-----------------------------------------------

This archive is distributed together with the folder

  $folder/

which holds the complete sources of the libraries in velmora, and
velmora's own. That folder is part of what is distributed: it must travel
with this archive, and whoever passes the archive on passes the folder on
with it, whole. It is what meets the LGPL's terms for a program that holds
these libraries (section 6(a): the library's complete source, and the
program's, so that it can be relinked); the archive alone does not.

Each library is the Debian source package that the build linked,
unpacked with "dpkg-source -x NAME.dsc", which checks every file against
the sums in the .dsc:

TEXT
    local dsc
    for dsc in "$sources"/*.dsc; do
      echo "  $(basename "$dsc")  sha256 $(sha256sum <"$dsc" | cut -d' ' -f1)"
    done
    cat <<TEXT

and velmora's own source is velmora-$version.tar.gz (commit $commit).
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

Relinking velmora
-----------------

velmora is the only binary in this archive. To relink it with a changed
library, on Debian $(. /etc/os-release && echo "$VERSION_ID") running on the architecture that velmora is for
($arch):

1. Install what a build of velmora needs:

     apt-get install cmake g++ make pkg-config libtinyxml-dev \\
       libacl1-dev libattr1-dev

2. Unpack the library's source from the folder, change it, build its
   packages in the folder it unpacked to, and install the development
   package with the library it goes with (libc6-dev and libc6,
   libacl1-dev and libacl1, libattr1-dev and libattr1, or libtinyxml-dev
   and libtinyxml2.6.2v5):

     dpkg-source -x acl_VERSION.dsc
     cd acl-VERSION      # change what you will, then
     dpkg-buildpackage -b -uc -us
     apt-get install ../libacl1-dev_*.deb ../libacl1_*.deb

3. Unpack velmora's source and link it statically against the installed
   libraries:

     tar -xzf velmora-$version.tar.gz
     cd velmora-$version
     cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \\
       -DVELMORA_PORTABLE=ON -DVELMORA_TESTS=OFF
     cmake --build build --target velmora

   build/velmora, which holds the changed library, takes the place of the
   velmora in this archive. To run velmora's tests against it as well,
   install libgtest-dev, libexpat1-dev, strace, acl, attr and e2fsprogs
   too, leave out -DVELMORA_TESTS=OFF, build, and run
   "ctest --test-dir build -LE root".
TEXT
  } >"$out"
}

# The licence texts that a file of the archive names, one a line, as the
# names of licenses/NAME.txt: Debian's /usr/share/common-licenses/NAME, the
# COPYING.LIB (the LGPL 2.1) and COPYING (the GPL 2) of glibc's notices,
# and the GPLv3 of GCC's exception.
licences_named_in() {
  local text="$1"
  grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*' "$text" |
    sed 's|.*/||; s|\.*$||'
  grep -oE '\bfile COPYING(\.LIB)?\b' "$text" |
    sed 's/.* COPYING\.LIB$/LGPL-2.1/; s/.* COPYING$/GPL-2/'
  grep -o '\bGPLv3\b' "$text" | sed 's/.*/GPL-3/'
  # The archive's own texts name its licence files by their paths.
  grep -o '\blicenses/[A-Za-z0-9.+-]*\.txt\b' "$text" |
    sed 's|^licenses/||; s|\.txt$||'
}

# Fails, naming each, unless every licence text that a file of the archive
# at TOP names is in TOP/licenses.
check_licences_whole() {
  local top="$1" text name lacking=0
  for text in "$top"/*.txt "$top"/licenses/*.txt; do
    [ -f "$text" ] || continue
    for name in $(licences_named_in "$text" | LC_ALL=C sort -u); do
      if [ ! -f "$top/licenses/$name.txt" ]; then
        echo "${text#"$top"/} names $name, but licenses/$name.txt is not in the archive" >&2
        lacking=1
      fi
    done
  done
  return "$lacking"
}

pack_archive() {
  local build="$1" name="$2" kind="$3" sources="${4:-}"
  local stage="$build/stage"
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage/$name" --strip >&2
  render_manual >"$stage/$name/velmora.txt"
  render_manual velmora-explain >"$stage/$name/velmora-explain.txt"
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
  check_licences_whole "$stage/$name" || return 1
  if [ "$kind" = zip ]; then
    # For Windows readers: every text with CR LF line ends.
    find "$stage/$name" -name '*.txt' -exec sed -i 's/$/\r/' {} +
  fi
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  find "$stage" -type f \( -name velmora -o -name velmora-explain -o -name '*.exe' \) \
    -exec chmod 0755 {} +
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
