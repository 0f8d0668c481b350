/* Administration bags: constants of the bag calls and of the commands that the
   queue manager's command server executes. */
#ifndef XRC_BAGS_H
#define XRC_BAGS_H

#include "xrc_base.h"

/* xrCreateBag options. */
#define XRCBO_ADMIN_BAG 0x0001

/* Handles and values that stand for "none". */
#define XRHB_NONE (-2)          /* no options bag */
#define XRHB_UNUSABLE_HBAG (-1) /* a bag handle after xrDeleteBag */
#define XRHO_NONE 0             /* no administration or response queue */
#define XRBL_NULL_TERMINATED (-1)
#define XRIND_NONE (-1) /* item index: the only occurrence */
#define XRIND_ALL (-2)

/* System selectors of a bag. */
#define XRIASY_COMP_CODE (-6)
#define XRIASY_REASON (-7)
#define XRHA_BAG_HANDLE 4001 /* a nested (response) bag */

/* Item types reported by xrInquireItemInfo. */
#define XRITEM_INTEGER 1
#define XRITEM_STRING 2
#define XRITEM_BAG 3

/* Commands. */
#define XRCMD_CREATE_Q 11
#define XRCMD_INQUIRE_Q 13

/* Queue usage (XRIA_USAGE). */
#define XRUS_NORMAL 0
#define XRUS_TRANSMISSION 1

#endif
