"""A small tmpfs over a folder for one test, so that a recording runs out of
space; it is unmounted on every path. Mounting needs root (or the right to
mount): without it the caller is told why."""

import errno
import os
import subprocess

COMMAND_SECONDS = 10


class CannotMount(Exception):
    """The file system could not be mounted here; the text says why."""


def _run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=COMMAND_SECONDS, check=False)


def mount_tmpfs(folder, size_kib):
    """Puts `folder` on a new tmpfs of `size_kib` KiB; unmount() takes it off."""
    os.makedirs(folder, exist_ok=True)
    try:
        mounted = _run("mount", "-t", "tmpfs", "-o", f"size={size_kib}k,mode=0755", "tmpfs", folder)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise CannotMount(f"mount could not run: {error}") from error
    if mounted.returncode != 0:
        said = mounted.stderr.strip().splitlines()
        raise CannotMount(said[0] if said else f"mount exited with status {mounted.returncode}")


def unmount(folder):
    try:
        if _run("umount", folder).returncode == 0:
            return
    except subprocess.TimeoutExpired:
        pass
    # Still held by a process that did not end: detached now, freed once it lets go.
    _run("umount", "--lazy", folder)


def fill(folder):
    """Takes every byte still free on the file system that holds `folder`;
    answers how many bytes that was."""
    taken = 0
    fd = os.open(os.path.join(folder, ".filler"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        for chunk in (1 << 16, 1 << 12, 1):
            while True:
                try:
                    taken += os.write(fd, bytes(chunk))
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                    break
    finally:
        os.close(fd)
    return taken
