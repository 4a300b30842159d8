#!/busybox sh
# Process 1 of the test machine that scripts/real_bluetooth.sh boots, before
# guest_init.sh: the machine's root is a read-only folder the host made for
# the run (this script, a static busybox, the few files of /etc the
# machine's programs read, and /shares). Mounts the kernel's file systems,
# the machine's own temporary folders, and the host folders /shares lists
# ("<tag> ro|rw <path>": all read only but the results), then hands over to
# guest_init.sh (quenza.init= on the kernel's command line).
export PATH=/usr/sbin:/usr/bin
bb=/busybox

give_up() {
  echo "guest: $*"
  echo o > /proc/sysrq-trigger
  $bb sleep 30
}

$bb mount -t proc proc /proc
$bb mount -t sysfs sys /sys
$bb mount -t devtmpfs dev /dev
$bb mkdir -p /dev/pts /dev/shm
$bb mount -t devpts devpts /dev/pts
$bb mount -t tmpfs tmpfs /dev/shm
for folder in /run /tmp /var/lib/bluetooth /var/log /var/tmp /root; do
  $bb mount -t tmpfs tmpfs "$folder"
done
while read -r tag mode path; do
  $bb mkdir -p "$path"
  $bb mount -t 9p -o "trans=virtio,version=9p2000.L,msize=524288,access=any,cache=none,$mode" "$tag" "$path" ||
    give_up "the share $tag did not mount at $path"
done < /shares

init=""
for word in $($bb cat /proc/cmdline); do
  case "$word" in
    quenza.init=*) init="${word#quenza.init=}" ;;
  esac
done
[ -n "$init" ] || give_up "no quenza.init= on the kernel's command line"
exec /usr/bin/bash "$init"
