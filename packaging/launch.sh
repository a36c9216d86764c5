#!/bin/sh
# Starts QZ-Nuvalto from its app folder, with its standard error appended to
# qz-nuvalto.log there, and starts it again when it exits with status 42 (it
# has just installed an update). Any other status ends here.
#
# Which program starts: bin/ at the top of the folder when it holds one (a
# first install, or a package unpacked by hand over the folder); otherwise
# the newest complete version an update put in version-a/ or version-b/. An
# update writes only the version folder that is not started and marks it
# complete last, with the file "installed" ("<sequence> <version>"); a folder
# whose install was cut has no such file and is passed over. So a power cut at
# any instant of an update leaves either version to start.
#
# The whole script is one brace group: the shell parses it completely before
# running it, so an update that replaces this file while it runs cannot make
# the shell read the rest from the new file.
{
  app_dir=$(cd "$(dirname "$0")" && pwd) || exit 1
  cd "$app_dir" || exit 1
  program=bin/qz-nuvalto-native64
  log=qz-nuvalto.log
  log_limit=1048576 # bytes; a longer log becomes qz-nuvalto.log.1
  max_starts=5      # a package that asks for a restart every time stops here

  # Sets exe to the program to start (tests point QZ_LAUNCH_EXE at a stand-in).
  choose_exe() {
    if [ -n "${QZ_LAUNCH_EXE:-}" ]; then
      exe=$QZ_LAUNCH_EXE
      return
    fi
    exe=./$program
    [ -f "$program" ] && return
    best=
    for version in version-a version-b; do
      [ -f "$version/$program" ] && [ -f "$version/installed" ] || continue
      sequence=
      read -r sequence _ 2>/dev/null <"$version/installed"
      # 1 to 9 digits, so the comparison stays within any shell's numbers.
      case $sequence in
        '' | *[!0-9]* | ??????????*) continue ;;
      esac
      if [ -z "$best" ] || [ "$sequence" -gt "$best" ]; then
        best=$sequence
        exe=./$version/$program
      fi
    done
  }

  starts=0
  while :; do
    if [ -f "$log" ]; then
      size=$(wc -c <"$log")
      if [ "$((size))" -gt "$log_limit" ]; then
        mv -f "$log" "$log.1"
      fi
    fi
    # A log that cannot be written (full or read-only card) must not keep
    # the program from starting.
    true 2>/dev/null >>"$log" || log=/dev/null
    starts=$((starts + 1))
    choose_exe
    "$exe" 2>>"$log"
    status=$?
    [ "$status" -eq 42 ] || exit "$status"
    # Enter the folder by name again, in case it was replaced while the
    # program ran (the folder itself is never moved by an update).
    cd "$app_dir" || exit 1
    if [ "$starts" -ge "$max_starts" ]; then
      echo "[Launch] Asked for a restart $starts times in a row; not starting again" >>"$log"
      exit "$status"
    fi
    echo "[Launch] Update installed; starting again" >>"$log"
  done
}
