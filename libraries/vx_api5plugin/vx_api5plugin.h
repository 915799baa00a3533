/*
 * Vistrum plug-in interface, API 5: the C records shared by the host and
 * every plug-in library. Plain C so that plug-ins built by any compiler can
 * use it; nothing of Qt crosses except QImage pointers in the render entries.
 *
 * The records keep their field order with the natural layout of this build
 * (x86-64: 8-byte pointers). Every size word a plug-in writes and every size
 * the host checks is sizeof() of the record; the asserts at the end pin them.
 */
#ifndef VX_API5PLUGIN_H
#define VX_API5PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
class QImage;
extern "C" {
#else
typedef struct QImage QImage;
#endif

#define VX_API_MAJOR 5
#define VX_API_MINOR 0

/* ---- callback codes ---------------------------------------------------- */

typedef enum vx_callbackcode {
    vx_cb_unload = 0,        /* const char* reason (UTF-8) or null */
    vx_cb_setup_refresh = 1, /* vx_setup_item_t* */
    vx_cb_setup_rebuild = 2, /* none */
    vx_cb_log = 3,           /* const char* text (UTF-8) */
    vx_cb_polling = 4,       /* none */
    vx_cb_notify = 5,        /* none */
    vx_cb_class_refresh = 6, /* none */
    vx_cb_render = 7,        /* none */
    vx_cb_sethidden = 8,     /* int* hidden */
    vx_cb_arrive = 9,        /* vx_device* */
    vx_cb_leave = 10,        /* vx_device* */
    vx_cb_input = 11,        /* vx_input* */
    vx_cb_load_layout = 12,  /* const char* path (UTF-8) */
    vx_cb_local8bit = 13     /* char* text (UTF-8), converted in place */
} vx_callbackcode;
typedef vx_callbackcode vx_callbackcode_t;

/* The host callback: object id (from obj_init), the plug-in's own handle,
 * the code, and the code's parameter. The host's entry is vx_callback(). */
typedef void (*vx_callback_t)(int id, const void *obj, vx_callbackcode_t code, void *param);

/* ---- notification bits (obj_notify) ------------------------------------ */

#define VX_NOTE_SECOND 0x1
#define VX_NOTE_CPU 0x2
#define VX_NOTE_MEM 0x4
#define VX_NOTE_NET 0x8

/* ---- raw-input flag bits ------------------------------------------------ */

#define VX_RAWINPUT_BUTTON 0x0001
#define VX_RAWINPUT_VALUE 0x0002
#define VX_RAWINPUT_DOWN 0x0004
#define VX_RAWINPUT_UP 0x0008
#define VX_RAWINPUT_KEYBOARD 0x1000
#define VX_RAWINPUT_MOUSE 0x2000
#define VX_RAWINPUT_JOYSTICK 0x4000
#define VX_RAWINPUT_OEM 0x8000

/* ---- setup items -------------------------------------------------------- */

typedef enum vx_setup_type {
    VX_SETUP_NONE = 0,
    VX_SETUP_INTEGER = 1,
    VX_SETUP_BOOLEAN = 2,
    VX_SETUP_COLOR = 3,
    VX_SETUP_SLIDER = 4,
    VX_SETUP_PROGRESS = 5,
    VX_SETUP_LIST = 6,
    VX_SETUP_FRACTION = 7,
    VX_SETUP_TEXT = 8,
    VX_SETUP_SCRIPT = 9,
    VX_SETUP_FILENAME = 10,
    VX_SETUP_FONT = 11,
    VX_SETUP_INPUTSTATE = 12,
    VX_SETUP_INPUTVALUE = 13,
    VX_SETUP_PNG = 14,
    VX_SETUP_ARGB32 = 15,
    VX_SETUP_LISTBOX = 16,
    VX_SETUP_BUTTON = 17,
    VX_SETUP_HTML = 18,
    VX_SETUP_LAST = 19
} vx_setup_type;
typedef vx_setup_type vx_setup_type_t;

#define VX_FLAG_NOEDIT 0x0001
#define VX_FLAG_HIDDEN 0x0002
#define VX_FLAG_TAKEFOCUS 0x0004
#define VX_FLAG_NOSAVE 0x0040 /* obsolete: read as VX_FLAG_NOSAVE_DATA */
#define VX_FLAG_EMPTYTITLE 0x0080
#define VX_FLAG_NOPUBLISH 0x0100
#define VX_FLAG_NOSUBSCRIBE 0x0200
#define VX_FLAG_NOTITLE 0x0400
#define VX_FLAG_NOVALUE 0x0800
#define VX_FLAG_NOSAVE_LINK 0x1000
#define VX_FLAG_NOSAVE_DATA 0x2000
#define VX_FLAG_REFRESH_PENDING 0x4000

#define VX_SETUP_LINK_SIZE 256

typedef struct vx_setup_item {
    const char *name; /* UTF-8; identifies the item within its object */
    const char *help; /* UTF-8 HTML fragment; may be null */
    int type;         /* vx_setup_type_t */
    int flags;        /* VX_FLAG_... */
    union {
        struct { int min, max; } integer;       /* types 1, 4, 5 */
        struct { double min, max; } fraction;   /* type 7 */
        const char *list;                       /* types 6, 16: tab-separated UTF-8 */
        unsigned size;                          /* text types: buffer bytes incl. NUL; type 14: PNG bytes */
        uint32_t words[4];                      /* the four raw words */
    } param;
    union {
        int integer;        /* types 1..6, 16 */
        double fraction;    /* type 7 */
        char *text;         /* text types: buffer of param.size bytes, UTF-8 */
        const void *png;    /* type 14 */
        QImage *image;      /* type 15 */
    } data;
    const char *mime;                   /* Latin-1; may be null */
    const char *publish;                /* UTF-8; may be null */
    char link[VX_SETUP_LINK_SIZE];      /* UTF-8; written back by the host */
} vx_setup_item;
typedef vx_setup_item vx_setup_item_t;

/* ---- state record and its samples --------------------------------------- */

typedef struct vx_cpudata {
    int64_t when; /* ms since 1970-01-01 UTC */
    int64_t idle; /* cumulative idle time, 100 ns */
    int64_t work; /* cumulative busy time, 100 ns */
} vx_cpudata;

typedef struct vx_memdata {
    uint64_t tot_phys;
    uint64_t tot_page;
    uint64_t free_phys;
    uint64_t free_page;
} vx_memdata;

typedef struct vx_netdata {
    int64_t source; /* 0 for all adapters, else the sampled adapter's identity */
    int64_t when;   /* ms since 1970-01-01 UTC */
    int64_t bytes_in;
    int64_t bytes_out;
} vx_netdata;

typedef struct vx_systemstate {
    int32_t size; /* sizeof(vx_systemstate_t); marks a filled record */
    int32_t dev_width;
    int32_t dev_height;
    int32_t dev_depth;
    int32_t dev_fps;
    int32_t run_time;
    int32_t reserved1;
    int32_t net_max_in;
    int32_t net_max_out;
    int32_t net_cur_in;
    int32_t net_cur_out;
    int32_t reserved2;
    vx_netdata net_data;
    vx_memdata mem_data;
    int32_t cpu_count;
    int32_t cpu_load;     /* 1/100 % */
    int32_t cpu_self_now; /* 1/100 % */
    int32_t cpu_self_avg; /* 1/100 % */
    vx_cpudata *cpu_cores; /* cpu_count records; null when the count was 0 */
    char *dir_binaries;    /* NUL-terminated UTF-8, never null in a filled record */
    char *dir_plugins;
    char *dir_data;
    char *dir_layout;
    char *layout_file;
    int32_t render_rate;
    int32_t reserved3;
} vx_systemstate;
typedef vx_systemstate vx_systemstate_t;

/* ---- function tables ---------------------------------------------------- */

struct vx_class;

typedef struct vx_object_calltable {
    int size; /* sizeof(vx_object_calltable) */
    const char *(*obj_init)(void *obj, vx_callback_t cb, int id, const char *name,
                            const vx_systemstate_t *state);
    vx_setup_item_t **(*obj_setup_data)(void *obj);
    void (*obj_setup_resize)(void *obj, vx_setup_item_t *item, unsigned size);
    void (*obj_setup_change)(void *obj, vx_setup_item_t *item);
    void (*obj_setup_input)(void *obj, vx_setup_item_t *item, int flags, int value);
    int (*obj_polling)(void *obj);
    int (*obj_notify)(void *obj, int note, void *param);
    const struct vx_class *const *(*obj_class_list)(void *obj);
    void (*obj_term)(void *obj);
} vx_object_calltable;

#define VX_BLOB_SIGN 0xDEADBEEFu

typedef struct vx_blob {
    int len;       /* number of data bytes */
    uint32_t sign; /* VX_BLOB_SIGN */
    unsigned char data[]; /* len bytes, any format QImage::loadFromData recognises */
} vx_blob;

typedef struct vx_instance_calltable {
    int size; /* sizeof(vx_instance_calltable) */
    void *(*obj_new)(const struct vx_class *cls);
    void (*obj_prerender)(void *obj);
    int (*obj_width)(void *obj, int height);
    int (*obj_height)(void *obj, int width);
    const vx_blob *(*obj_render_blob)(void *obj, int width, int height);
    QImage *(*obj_render_qimage)(void *obj, int width, int height);
    void (*obj_delete)(void *obj);
} vx_instance_calltable;

typedef struct vx_class {
    int size;         /* sizeof(vx_class) */
    const char *path; /* UTF-8 menu path, "/"-separated; may be null */
    const char *id;   /* UTF-8, unique within the plug-in */
    const char *name; /* UTF-8 display name; not null */
    int width;        /* default size; 0 or less means 24 */
    int height;
    vx_object_calltable object_table;
    vx_instance_calltable instance_table;
} vx_class;

/* A null-terminated array of class-record pointers. */
typedef const vx_class *const *vx_class_list;

typedef struct vx_device_calltable {
    int size; /* ignored by the host */
    const char *(*obj_open)(void *obj);
    const char *(*obj_render_qimage)(void *obj, QImage *frame);
    const char *(*obj_render_argb32)(void *obj, int width, int height, const void *bits);
    const char *(*obj_render_mono)(void *obj, int width, int height, const void *bits);
    const char *(*obj_get_backlight)(void *obj, void *value);
    const char *(*obj_set_backlight)(void *obj, void *value);
    const char *(*obj_close)(void *obj);
} vx_device_calltable;

#define VX_DEVICE_BUTTONS 32

typedef struct vx_device {
    int size;          /* sizeof(vx_device); not read by the host */
    void *obj;         /* the device's object handle */
    const char *devid; /* Latin-1, unique within the plug-in; not null */
    const char *name;  /* UTF-8 display name */
    int width;
    int height;
    int depth;  /* bits per pixel; 0 makes the device unselectable */
    int noauto; /* non-zero: never selected automatically */
    const char *buttons[VX_DEVICE_BUTTONS]; /* UTF-8 names by bit number; may be null */
    int reserved;                           /* not read by the host */
    vx_object_calltable object_table;       /* size word ignored */
    vx_device_calltable device_table;
} vx_device;

typedef struct vx_input {
    const char *devid;   /* bytes taken as they are */
    const char *control; /* UTF-8 control name */
    int item;
    int flags; /* VX_RAWINPUT_... */
    int value;
} vx_input;

/* ---- signature area ------------------------------------------------------ */

/* 40 bytes somewhere in a plug-in file: marker, SHA-1 of the rest of the
 * file (zero while blank), size word 40 (little-endian). The marker must
 * occur nowhere else in a plug-in file, so only the area itself may hold it. */
#define VX_SIGNATURE_AREA_SIZE 40
#define VX_SIGNATURE_MARKER_SIZE 16
#define VX_SIGNATURE_DIGEST_SIZE 20
#define VX_SIGNATURE_MARKER_BYTES \
    0x6e, 0x1f, 0x90, 0x56, 0xc6, 0x3b, 0xe1, 0xd1, 0x88, 0x30, 0xf0, 0xf3, 0x2c, 0x8a, 0x7b, 0x92
#define VX_SIGNATURE_BLANK_AREA \
    { VX_SIGNATURE_MARKER_BYTES, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0 }

/* ---- library exports ---------------------------------------------------- */

typedef void *(*vx_create_t)(vx_callback_t cb, void *host);
typedef vx_object_calltable *(*vx_get_object_calltable_t)(void *obj);
typedef void (*vx_destroy_t)(void *obj);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- layout pins (x86-64, natural alignment) ---------------------------- */

#if defined(__cplusplus)
#define VX_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VX_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
VX_STATIC_ASSERT(sizeof(vx_cpudata) == 24, "vx_cpudata layout");
VX_STATIC_ASSERT(sizeof(vx_memdata) == 32, "vx_memdata layout");
VX_STATIC_ASSERT(sizeof(vx_netdata) == 32, "vx_netdata layout");
VX_STATIC_ASSERT(sizeof(vx_systemstate_t) == 184, "vx_systemstate_t layout");
VX_STATIC_ASSERT(offsetof(vx_systemstate_t, net_data) == 0x30, "vx_systemstate_t.net_data");
VX_STATIC_ASSERT(offsetof(vx_systemstate_t, mem_data) == 0x50, "vx_systemstate_t.mem_data");
VX_STATIC_ASSERT(offsetof(vx_systemstate_t, cpu_count) == 0x70, "vx_systemstate_t.cpu_count");
VX_STATIC_ASSERT(offsetof(vx_systemstate_t, cpu_cores) == 0x80, "vx_systemstate_t.cpu_cores");
VX_STATIC_ASSERT(offsetof(vx_systemstate_t, render_rate) == 0xB0, "vx_systemstate_t.render_rate");
VX_STATIC_ASSERT(sizeof(vx_object_calltable) == 80, "vx_object_calltable layout");
VX_STATIC_ASSERT(sizeof(vx_instance_calltable) == 64, "vx_instance_calltable layout");
VX_STATIC_ASSERT(sizeof(vx_device_calltable) == 64, "vx_device_calltable layout");
VX_STATIC_ASSERT(sizeof(vx_class) == 184, "vx_class layout");
VX_STATIC_ASSERT(offsetof(vx_class, object_table) == 40, "vx_class.object_table");
VX_STATIC_ASSERT(offsetof(vx_class, instance_table) == 120, "vx_class.instance_table");
VX_STATIC_ASSERT(sizeof(vx_device) == 456, "vx_device layout");
VX_STATIC_ASSERT(offsetof(vx_device, buttons) == 48, "vx_device.buttons");
VX_STATIC_ASSERT(offsetof(vx_device, object_table) == 312, "vx_device.object_table");
VX_STATIC_ASSERT(offsetof(vx_device, device_table) == 392, "vx_device.device_table");
VX_STATIC_ASSERT(sizeof(vx_setup_item_t) == 320, "vx_setup_item_t layout");
VX_STATIC_ASSERT(offsetof(vx_setup_item_t, param) == 24, "vx_setup_item_t.param");
VX_STATIC_ASSERT(sizeof(((vx_setup_item_t *)0)->param) == 16, "vx_setup_item_t.param is 16 bytes");
VX_STATIC_ASSERT(offsetof(vx_setup_item_t, data) == 40, "vx_setup_item_t.data");
VX_STATIC_ASSERT(offsetof(vx_setup_item_t, link) == 64, "vx_setup_item_t.link");
VX_STATIC_ASSERT(sizeof(vx_input) == 32, "vx_input layout");
VX_STATIC_ASSERT(offsetof(vx_blob, data) == 8, "vx_blob layout");
#endif

#endif /* VX_API5PLUGIN_H */
