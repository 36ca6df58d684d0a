# bash completion for tarnutil-cli, written by `tarnutil-cli --completion bash` from the
# program's option table.
_tarnutil_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} word
  COMPREPLY=()
  case $prev in
    --depth)
      COMPREPLY=($(compgen -W '8 16' -- "$cur"))
      return ;;
    --format)
      COMPREPLY=($(compgen -W 'bmp png tiff jpeg webp avif' -- "$cur"))
      return ;;
    --completion)
      COMPREPLY=($(compgen -W 'bash' -- "$cur"))
      return ;;
    --strip)
      COMPREPLY=($(compgen -W 'all' -- "$cur")) ;;
    --out-dir|--base)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    --files-from|--report)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --scale|--angle|--centre|--center|--shift|--background|--quality|--jobs|-j|--threads)
      return ;;
  esac
  if [[ $cur == -?* ]]; then
    COMPREPLY=($(compgen -W '--scale --angle --ccw --centre --center --shift --background --depth --format --quality --strip --lossless --out-dir --recursive -r --files-from --null -0 --base --skip-existing --jobs -j --threads --time --report --completion --help -h --version' -- "$cur"))
    return
  fi
  # Inputs: folders, and files whose extension names an image format, in any case.
  compopt -o filenames 2>/dev/null
  while IFS= read -r word; do
    if [[ -d $word ]]; then
      COMPREPLY+=("$word")
      continue
    fi
    case ${word,,} in
      *.bmp|*.png|*.tif|*.tiff|*.jpg|*.jpeg|*.webp|*.avif|*.heic|*.heif) COMPREPLY+=("$word") ;;
    esac
  done < <(compgen -f -- "$cur")
}
complete -F _tarnutil_cli tarnutil-cli
