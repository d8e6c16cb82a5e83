#!/usr/bin/env bash
# The README's promise on a plain Debian 12: a minbase tree from debootstrap, git and make added
# by hand, a clone of the branch, then `make build` and `make check` inside it. Needs root;
# takes long (every Debian package the build needs, the page's npm packages, the whole build).
#
#   sudo tests/package/fresh_debian.sh [--testdata DIR] [--keep] TREE
#
# TREE must not exist. The committed tip of the current branch is cloned, not the work tree.
# --testdata copies the sample files beside the clone (without them those tests skip);
# --keep leaves TREE in place afterwards (it is removed otherwise). JOBS is passed to make.
set -euo pipefail

mirror=http://deb.debian.org/debian
testdata=
keep=
while [ $# -gt 1 ]; do
  case "$1" in
    --testdata) testdata=$(realpath "$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--testdata DIR] [--keep] TREE" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh_debian.sh needs root (debootstrap, chroot, mount)." >&2; exit 2; }
[ ! -e "$1" ] || { echo "$1 exists; give a path that does not." >&2; exit 2; }
tree=$(realpath -m "$1")
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
branch=$(git -C "$repo" rev-parse --abbrev-ref HEAD)

started=$SECONDS
step() { echo "== $(date +%T) +$((SECONDS - started)) s: $*"; }

unmount() {
  local m
  for m in dev/pts dev sys proc; do
    mountpoint -q "$tree/$m" && umount -l "$tree/$m"
  done
  return 0
}
finish() {
  unmount
  if [ -z "$keep" ] && [ -d "$tree" ]; then
    # Only after every mount is gone, so nothing of the host goes with it.
    if ! grep -q " $tree/" /proc/mounts; then rm -rf "$tree"; fi
  fi
}
trap finish EXIT

step "debootstrap --variant=minbase bookworm $tree"
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
debootstrap --variant=minbase bookworm "$tree" "$mirror" >"$tree.debootstrap.log" 2>&1 ||
  { tail -20 "$tree.debootstrap.log"; exit 1; }
rm -f "$tree.debootstrap.log"
cat >"$tree/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$tree/etc/resolv.conf"
# A network that inspects TLS has its CA among the host's local certificates; the tree's
# ca-certificates (installed with npm) takes them in, and the official Node.js reads them
# through NODE_EXTRA_CA_CERTS. A plain network needs neither.
extra_ca=()
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  mkdir -p "$tree/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$tree/usr/local/share/ca-certificates/"
  extra_ca=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi

mount -t proc proc "$tree/proc"
mount -t sysfs sys "$tree/sys"
mount --bind /dev "$tree/dev"
mount --bind /dev/pts "$tree/dev/pts"

in_tree() {
  chroot "$tree" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    "${extra_ca[@]}" ${JOBS:+JOBS="$JOBS"} bash -c "$1"
}

step "apt-get install git make"
in_tree 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git make >/dev/null'

step "clone $branch at $(git -C "$repo" rev-parse --short HEAD)"
git -C "$repo" bundle create "$tree/root/pictavo.bundle" "$branch" 2>/dev/null
mkdir -p "$tree/root/work"
in_tree "git clone -q --branch '$branch' /root/pictavo.bundle /root/work/pictavo"
if [ -n "$testdata" ]; then
  mkdir -p "$tree/root/work/shared"
  cp -r "$testdata" "$tree/root/work/shared/testdata"
fi

step "make build"
in_tree 'cd /root/work/pictavo && make build'
step "make check"
in_tree 'cd /root/work/pictavo && make check'
step "done; the page ran on node $(in_tree 'PATH=/root/work/pictavo/.tools/node/node_modules/.bin:$PATH node --version')"
