/* The floor of a program's run: a static C program that makes the system calls
 * it is given, one argument each, and nothing else (bench/syscall-floor writes
 * the arguments from a program's trace).  An open that succeeds pushes its
 * descriptor, close pops it; the descriptor calls work on the last one pushed
 * (as the programs', whose failed opens are not closed).
 *
 *   o:PATH     open(PATH, O_RDONLY | O_CLOEXEC)
 *   O:PATH     open(PATH, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY)
 *   r:SIZE     read            p:SIZE:OFFSET  pread
 *   g          getdents64 of 32 KiB
 *   f          fstat           c              close
 *   e:OFFSET   lseek from the current position
 *   s:PATH     stat            l:PATH         lstat
 *   k:PATH     readlink of at most 1023 bytes
 *   w:SIZE     write SIZE bytes to standard output
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static char buffer[65536];

int main(int argc, char **argv) {
    int fds[64];
    int depth = 0;
    for (int i = 1; i < argc; ++i) {
        const char *op = argv[i];
        const char *arg = op[0] != '\0' && op[1] == ':' ? op + 2 : "";
        const int fd = depth > 0 ? fds[depth - 1] : -1;
        struct stat st;
        ssize_t result = 0; /* what each call answers is not looked at */
        switch (op[0]) {
        case 'o':
        case 'O':
            if (depth == 64) {
                fprintf(stderr, "syscall_replay: more than 64 open descriptors\n");
                return 2;
            }
            result = open(arg, op[0] == 'o' ? O_RDONLY | O_CLOEXEC : O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
            if (result >= 0) fds[depth++] = (int)result;
            break;
        case 'r': result = read(fd, buffer, strtoul(arg, NULL, 10) % sizeof buffer); break;
        case 'p': {
            char *end;
            const size_t size = strtoul(arg, &end, 10) % sizeof buffer;
            result = pread(fd, buffer, size, *end == ':' ? strtol(end + 1, NULL, 10) : 0);
            break;
        }
        case 'g': syscall(SYS_getdents64, fd, buffer, 32768); break;
        case 'f': fstat(fd, &st); break;
        case 'c':
            if (depth > 0) close(fds[--depth]);
            break;
        case 'e': lseek(fd, strtol(arg, NULL, 10), SEEK_CUR); break;
        case 's': stat(arg, &st); break;
        case 'l': lstat(arg, &st); break;
        case 'k': result = readlink(arg, buffer, 1023); break;
        case 'w': {
            const size_t size = strtoul(arg, NULL, 10) % sizeof buffer;
            memset(buffer, ' ', size);
            result = write(STDOUT_FILENO, buffer, size);
            break;
        }
        default: fprintf(stderr, "syscall_replay: unknown operation '%s'\n", op); return 2;
        }
        (void)result;
    }
    return 0;
}
