#!/usr/bin/python3
"""Runs a command as on an x86-64 kernel without IA32 emulation, which
cannot run i686 programs: a seccomp filter, which its children inherit,
kills any process at its first 32-bit system call. Programs of x86-64,
qemu-i386 among them, run as ever.

usage: without-ia32.py COMMAND [ARG...]

Exits 2, running nothing, where the machine is not x86-64 Linux or the
kernel takes no seccomp filter.
"""

import ctypes
import os
import platform
import sys

PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
AUDIT_ARCH_I386 = 0x40000003
SECCOMP_RET_KILL_PROCESS = 0x80000000
SECCOMP_RET_ALLOW = 0x7FFF0000
# Classic BPF: load a word at an offset of the system call's data, jump
# when it equals a constant, return a verdict.
BPF_LD_W_ABS = 0x20
BPF_JEQ_K = 0x15
BPF_RET_K = 0x06
ARCH_OFFSET = 4  # struct seccomp_data { int nr; __u32 arch; ... }


class Instruction(ctypes.Structure):
    _fields_ = [('code', ctypes.c_ushort), ('jt', ctypes.c_ubyte), ('jf', ctypes.c_ubyte),
                ('k', ctypes.c_uint32)]


class Program(ctypes.Structure):
    _fields_ = [('len', ctypes.c_ushort), ('filter', ctypes.POINTER(Instruction))]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.split('\n\n')[1])
    if platform.system() != 'Linux' or platform.machine() != 'x86_64':
        print(f'without-ia32.py: not x86-64 Linux but {platform.system()} {platform.machine()}',
              file=sys.stderr)
        sys.exit(2)
    instructions = (Instruction * 4)(
        Instruction(BPF_LD_W_ABS, 0, 0, ARCH_OFFSET),
        Instruction(BPF_JEQ_K, 0, 1, AUDIT_ARCH_I386),
        Instruction(BPF_RET_K, 0, 0, SECCOMP_RET_KILL_PROCESS),
        Instruction(BPF_RET_K, 0, 0, SECCOMP_RET_ALLOW))
    program = Program(len(instructions), instructions)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong,
                           ctypes.c_ulong]
    if (libc.prctl(PR_SET_NO_NEW_PRIVS, 1, None, 0, 0) != 0 or
            libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(program), 0, 0) != 0):
        print(f'without-ia32.py: the kernel takes no seccomp filter: {os.strerror(ctypes.get_errno())}',
              file=sys.stderr)
        sys.exit(2)
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == '__main__':
    main()
