#define _GNU_SOURCE
// The guest side of scripts/devvm: a static aarch64 program started by the
// initramfs. It answers one command per line on the virtio-serial port named
// "qz.ctl" and owns the virtual gamepad, which lives as long as its uinput
// descriptor does. Every answer ends with the line "= STATUS".
//
//   sh CMD               runs CMD with /bin/sh, output (stdout and stderr) first
//   pad create|destroy   the uinput gamepad
//   pad key CODE VALUE   an EV_KEY event and a SYN_REPORT
//   pad abs CODE VALUE   an EV_ABS event and a SYN_REPORT
//   fb                   xres yres bpp line_length yoffset yres_virtual of /dev/fb0
//   pan Y                pans /dev/fb0 to line Y
//   kd TTY [text|graphics]   prints (or sets, then prints) the console mode of TTY

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/uinput.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

static int port = -1;
static int pad = -1;

static void reply(const char* fmt, ...) {
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n >= sizeof line) n = sizeof line - 1;
    for (int off = 0; off < n;) {
        ssize_t w = write(port, line + off, (size_t)(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += (int)w;
    }
}

static int done(int status) {
    reply("= %d\n", status);
    return status;
}

// The port's device node: /dev/vportNpM whose sysfs name is qz.ctl.
static int open_port(void) {
    DIR* d = opendir("/sys/class/virtio-ports");
    if (d == NULL) return -1;
    struct dirent* e;
    int fd = -1;
    while (fd < 0 && (e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.') continue;
        char path[300], name[64] = {0};
        snprintf(path, sizeof path, "/sys/class/virtio-ports/%s/name", e->d_name);
        FILE* f = fopen(path, "r");
        if (f == NULL) continue;
        if (fgets(name, sizeof name, f) != NULL && strncmp(name, "qz.ctl", 6) == 0) {
            snprintf(path, sizeof path, "/dev/%s", e->d_name);
            fd = open(path, O_RDWR | O_CLOEXEC);
        }
        fclose(f);
    }
    closedir(d);
    return fd;
}

static int run_shell(const char* command) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return done(127);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        execl("/bin/sh", "sh", "-c", command, (char*)NULL);
        _exit(127);
    }
    close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(port, buf + off, (size_t)(n - off));
            if (w <= 0) break;
            off += w;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The output may lack a final line feed; the status line must start one.
    reply("\n");
    return done(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

static int emit(int type, int code, int value) {
    struct input_event ev[2];
    memset(ev, 0, sizeof ev);
    ev[0].type = (unsigned short)type;
    ev[0].code = (unsigned short)code;
    ev[0].value = value;
    ev[1].type = EV_SYN;
    ev[1].code = SYN_REPORT;
    return write(pad, ev, sizeof ev) == (ssize_t)sizeof ev ? 0 : 1;
}

static int pad_create(void) {
    static const int keys[] = {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2,
                               BTN_SELECT, BTN_START, BTN_MODE, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT,
                               BTN_DPAD_RIGHT};
    if (pad >= 0) return 1;
    pad = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (pad < 0) return 1;
    int bad = ioctl(pad, UI_SET_EVBIT, EV_KEY) | ioctl(pad, UI_SET_EVBIT, EV_ABS);
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) bad |= ioctl(pad, UI_SET_KEYBIT, keys[i]);
    struct uinput_abs_setup axes[4];
    memset(axes, 0, sizeof axes);
    axes[0].code = ABS_X;
    axes[1].code = ABS_Y;
    axes[2].code = ABS_HAT0X;
    axes[3].code = ABS_HAT0Y;
    for (int i = 0; i < 4; ++i) {
        axes[i].absinfo.minimum = i < 2 ? -32768 : -1;
        axes[i].absinfo.maximum = i < 2 ? 32767 : 1;
        bad |= ioctl(pad, UI_SET_ABSBIT, axes[i].code) | ioctl(pad, UI_ABS_SETUP, &axes[i]);
    }
    struct uinput_setup setup;
    memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1209;
    setup.id.product = 0x0001;
    snprintf(setup.name, sizeof setup.name, "QZ test gamepad");
    bad |= ioctl(pad, UI_DEV_SETUP, &setup) | ioctl(pad, UI_DEV_CREATE);
    return bad != 0;
}

static int pad_command(const char* args) {
    int code = 0, value = 0;
    if (strcmp(args, "create") == 0) return done(pad_create());
    if (strcmp(args, "destroy") == 0) {
        if (pad < 0) return done(1);
        ioctl(pad, UI_DEV_DESTROY);
        close(pad);
        pad = -1;
        return done(0);
    }
    if (pad < 0) return done(1);
    if (sscanf(args, "key %d %d", &code, &value) == 2) return done(emit(EV_KEY, code, value));
    if (sscanf(args, "abs %d %d", &code, &value) == 2) return done(emit(EV_ABS, code, value));
    return done(2);
}

static int fb_command(const char* args) {
    int fd = open("/dev/fb0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return done(1);
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    memset(&var, 0, sizeof var);
    memset(&fix, 0, sizeof fix);
    int bad = ioctl(fd, FBIOGET_VSCREENINFO, &var) | ioctl(fd, FBIOGET_FSCREENINFO, &fix);
    int y = 0;
    if (bad == 0 && sscanf(args, "pan %d", &y) == 1) {
        var.xoffset = 0;
        var.yoffset = (unsigned)y;
        bad = ioctl(fd, FBIOPAN_DISPLAY, &var) | ioctl(fd, FBIOGET_VSCREENINFO, &var);
    }
    reply("%u %u %u %u %u %u\n", var.xres, var.yres, var.bits_per_pixel, fix.line_length, var.yoffset,
          var.yres_virtual);
    close(fd);
    return done(bad != 0);
}

static int kd_command(const char* args) {
    char tty[64] = {0}, mode[16] = {0};
    if (sscanf(args, "%63s %15s", tty, mode) < 1) return done(2);
    int fd = open(tty, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return done(1);
    int bad = 0;
    if (mode[0] != '\0') bad = ioctl(fd, KDSETMODE, strcmp(mode, "graphics") == 0 ? KD_GRAPHICS : KD_TEXT);
    int now = -1;
    bad |= ioctl(fd, KDGETMODE, &now);
    close(fd);
    reply("%s\n", now == KD_GRAPHICS ? "graphics" : now == KD_TEXT ? "text" : "unknown");
    return done(bad != 0);
}

static void handle(char* line) {
    if (strncmp(line, "sh ", 3) == 0) {
        run_shell(line + 3);
    } else if (strncmp(line, "pad ", 4) == 0) {
        pad_command(line + 4);
    } else if (strcmp(line, "fb") == 0 || strncmp(line, "pan ", 4) == 0) {
        fb_command(line);
    } else if (strncmp(line, "kd ", 3) == 0) {
        kd_command(line + 3);
    } else {
        reply("unknown command\n");
        done(2);
    }
}

int main(void) {
    for (int tries = 0; port < 0; ++tries) {
        port = open_port();
        if (port >= 0) break;
        if (tries == 100) {
            fprintf(stderr, "agent: no qz.ctl port\n");
            return 1;
        }
        usleep(100 * 1000);
    }
    reply("READY\n");
    char line[8192];
    size_t len = 0;
    for (;;) {
        ssize_t n = read(port, line + len, sizeof line - 1 - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The host is not connected (yet or any more).
            usleep(50 * 1000);
            continue;
        }
        len += (size_t)n;
        line[len] = '\0';
        char* nl;
        while ((nl = strchr(line, '\n')) != NULL) {
            *nl = '\0';
            handle(line);
            size_t rest = len - (size_t)(nl + 1 - line);
            memmove(line, nl + 1, rest);
            len = rest;
            line[len] = '\0';
        }
        if (len == sizeof line - 1) len = 0;  // a line too long for us: dropped
    }
}
