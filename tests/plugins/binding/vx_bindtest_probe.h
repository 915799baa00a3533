/*
 * What the binding test plug-in saw, and the knobs a test turns. One
 * record per plug-in file, reached through the extra export vxbind_probe.
 */
#ifndef VX_BINDTEST_PROBE_H
#define VX_BINDTEST_PROBE_H

#include "vx_api5plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VXBIND_ITEMS 7
#define VXBIND_NOTES 32

typedef struct vxbind_probe_t {
    /* exports */
    int create_calls;
    int destroy_calls;
    void *created;          /* handle vx_create returned */
    void *destroyed;        /* handle vx_destroy got */
    void *host;             /* host pointer handed to vx_create */
    /* object entries */
    int init_calls;
    int init_id;
    char init_name[64];
    const vx_systemstate_t *init_state;
    vx_callback_t callback;
    int term_calls;
    int poll_calls;
    int poll_result;        /* knob: what obj_polling returns */
    int notify_calls;
    int notify_result;      /* knob: what obj_notify returns */
    int notes[VXBIND_NOTES]; /* the first notes, in order */
    /* state record fields as obj_notify saw them */
    int32_t seen_run_time;
    uint64_t seen_tot_phys;
    int32_t seen_net_max_in;
    int32_t seen_cpu_count;
    int resize_calls;
    int change_calls;
    int input_calls;
    int input_flags;
    int input_value;
    const void *entry_thread; /* QThread of the last entry call */
    int class_set;            /* knob: which class list obj_class_list gives */
    int class_list_calls;
    vx_setup_item_t *items;   /* the plug-in's items, VXBIND_ITEMS of them */
} vxbind_probe_t;

typedef vxbind_probe_t *(*vxbind_probe_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* VX_BINDTEST_PROBE_H */
