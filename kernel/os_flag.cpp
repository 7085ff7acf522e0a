// Event flag groups and their pool.
//
// A waiting task's node lives in its own OSFlagPend frame and is linked at
// the head of the group's doubly linked wait list, so that a timeout or a
// deletion removes it in constant time.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Globals

extern "C" {
OS_FLAG_GRP OSFlagTbl[CFG_MAX_FLAGS];
OS_FLAG_GRP* OSFlagFreeList;
}

// ---------------------------------------------------------------------------
// Private data and functions

namespace {

// The deletions of each group of the pool, counted (modulo 2^32). A waiter
// reads its group's count when it starts to wait and again when it runs: a
// post may have readied it and the group been deleted, and even made again
// in the same record, before it ran. Changed inside critical sections.
INT32U OSFlagDelCtr[CFG_MAX_FLAGS];

INT32U& DelCtrOf(const OS_FLAG_GRP* pgrp)
{
    return OSFlagDelCtr[pgrp - OSFlagTbl];
}

// The null and kind checks every service but the creation starts with.
bool IsGroup(const OS_FLAG_GRP* pgrp, INT8U* err)
{
    if (pgrp == nullptr) {
        *err = OS_RC_NULL_FLAG_GRP;
        return false;
    }
    if (pgrp->OSFlagType != OS_EK_FLAG) {
        *err = OS_RC_WRONG_KIND;
        return false;
    }
    return true;
}

bool IsSetType(INT8U wait_type)
{
    return wait_type == OS_FW_ALL_SET || wait_type == OS_FW_ANY_SET;
}

// Whether flags satisfy a wait for `bits` of wait_type (consume bit
// removed); *rdy receives the bits that count towards it.
bool Satisfies(OS_FLAGS flags, OS_FLAGS bits, INT8U wait_type, OS_FLAGS* rdy)
{
    *rdy = IsSetType(wait_type) ? static_cast<OS_FLAGS>(flags & bits)
                                : static_cast<OS_FLAGS>(~flags & bits);
    if (wait_type == OS_FW_ALL_SET || wait_type == OS_FW_ALL_CLEAR) {
        return *rdy == bits;
    }
    return *rdy != 0;
}

// Puts the bits that satisfied a wait back to the opposite state.
void Consume(OS_FLAG_GRP* pgrp, OS_FLAGS rdy, INT8U wait_type)
{
    if (IsSetType(wait_type)) {
        pgrp->OSFlagFlags &= static_cast<OS_FLAGS>(~rdy);
    } else {
        pgrp->OSFlagFlags |= rdy;
    }
}

// Tests a wait against the group and consumes when it is met and asked
// for; the flags afterwards. Inside a critical section.
OS_FLAGS Take(OS_FLAG_GRP* pgrp, OS_FLAGS bits, INT8U wait_type, bool consume, bool* met)
{
    OS_FLAGS rdy;
    *met = Satisfies(pgrp->OSFlagFlags, bits, wait_type, &rdy);
    if (*met && consume) {
        Consume(pgrp, rdy, wait_type);
    }
    return pgrp->OSFlagFlags;
}

// Removes OS_FW_CONSUME from *wait_type and tells whether it was there.
bool TakeConsume(INT8U* wait_type)
{
    bool consume = (*wait_type & OS_FW_CONSUME) != 0;
    *wait_type &= static_cast<INT8U>(~OS_FW_CONSUME);
    return consume;
}

// Inside a critical section.
void FreeGroup(OS_FLAG_GRP* pgrp)
{
    DelCtrOf(pgrp)++;
    pgrp->OSFlagType = OS_EK_FREE;
    pgrp->OSFlagWaitList = OSFlagFreeList;
    OSFlagFreeList = pgrp;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pool

void OS_FlagInit()
{
    for (INT8U i = 0; i < CFG_MAX_FLAGS; i++) {
        OSFlagTbl[i].OSFlagType = OS_EK_FREE;
        OSFlagTbl[i].OSFlagWaitList = (i + 1 < CFG_MAX_FLAGS) ? &OSFlagTbl[i + 1] : nullptr;
    }
    OSFlagFreeList = &OSFlagTbl[0];
}

// ---------------------------------------------------------------------------
// Wait nodes

void OS_FlagBlock(OS_FLAG_GRP* pgrp, OS_FLAG_NODE* pnode, OS_FLAGS flags, INT8U wait_type,
                  INT16U timeout)
{
    OS_ASSERT(OS_CRIT_HELD());
    OS_TCB* ptcb = OSTCBCur;
    ptcb->OSTCBStat |= OS_TS_FLAG;
    ptcb->OSTCBDly = timeout;
    ptcb->OSTCBFlagNode = pnode;
    pnode->OSFlagNodeFlags = flags;
    pnode->OSFlagNodeWaitType = wait_type;
    pnode->OSFlagNodeTCB = ptcb;
    pnode->OSFlagNodeNext = pgrp->OSFlagWaitList;
    pnode->OSFlagNodePrev = nullptr;
    pnode->OSFlagNodeFlagGrp = pgrp;
    OS_FLAG_NODE* first = static_cast<OS_FLAG_NODE*>(pgrp->OSFlagWaitList);
    if (first != nullptr) {
        first->OSFlagNodePrev = pnode;
    }
    pgrp->OSFlagWaitList = pnode;
    OS_RdyRemove(ptcb);
}

INT8U OS_FlagTaskRdy(OS_FLAG_NODE* pnode, OS_FLAGS flags_rdy)
{
    OS_ASSERT(OS_CRIT_HELD());
    OS_TCB* ptcb = static_cast<OS_TCB*>(pnode->OSFlagNodeTCB);
    ptcb->OSTCBDly = 0;
    ptcb->OSTCBFlagsRdy = flags_rdy;
    ptcb->OSTCBStat &= static_cast<INT8U>(~OS_TS_FLAG);
    INT8U readied = 0;
    if (ptcb->OSTCBStat == OS_TS_READY) {
        OS_RdyInsert(ptcb);
        readied = 1;
    }
    OS_FlagUnlink(pnode);
    return readied;
}

void OS_FlagUnlink(OS_FLAG_NODE* pnode)
{
    OS_ASSERT(OS_CRIT_HELD());
    OS_FLAG_NODE* prev = static_cast<OS_FLAG_NODE*>(pnode->OSFlagNodePrev);
    OS_FLAG_NODE* next = static_cast<OS_FLAG_NODE*>(pnode->OSFlagNodeNext);
    if (prev == nullptr) {
        static_cast<OS_FLAG_GRP*>(pnode->OSFlagNodeFlagGrp)->OSFlagWaitList = next;
    } else {
        prev->OSFlagNodeNext = next;
    }
    if (next != nullptr) {
        next->OSFlagNodePrev = prev;
    }
    // The node keeps its own links: a walk that has just unlinked it goes
    // on from it.
    static_cast<OS_TCB*>(pnode->OSFlagNodeTCB)->OSTCBFlagNode = nullptr;
}

// ---------------------------------------------------------------------------
// Public functions

OS_FLAG_GRP* OSFlagCreate(OS_FLAGS flags, INT8U* err)
{
    if (OSIntNesting > 0) {
        *err = OS_RC_CREATE_IN_ISR;
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_FLAG_GRP* pgrp = OSFlagFreeList;
    if (pgrp == nullptr) {
        OS_CRIT_EXIT(sr);
        *err = OS_RC_NO_FREE_FLAG_GRP;
        return nullptr;
    }
    OSFlagFreeList = static_cast<OS_FLAG_GRP*>(pgrp->OSFlagWaitList);
    pgrp->OSFlagType = OS_EK_FLAG;
    pgrp->OSFlagFlags = flags;
    pgrp->OSFlagWaitList = nullptr;
    OS_CRIT_EXIT(sr);
    *err = OS_RC_OK;
    return pgrp;
}

OS_FLAG_GRP* OSFlagDel(OS_FLAG_GRP* pgrp, INT8U opt, INT8U* err)
{
    if (OSIntNesting > 0) {
        *err = OS_RC_DEL_IN_ISR;
        return pgrp;
    }
    if (!IsGroup(pgrp, err)) {
        return pgrp;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    bool waiting = pgrp->OSFlagWaitList != nullptr;
    if (opt == OS_DELOPT_NO_PEND) {
        if (waiting) {
            OS_CRIT_EXIT(sr);
            *err = OS_RC_TASKS_WAITING;
            return pgrp;
        }
        FreeGroup(pgrp);
        OS_CRIT_EXIT(sr);
        *err = OS_RC_OK;
        return nullptr;
    }
    if (opt != OS_DELOPT_ALWAYS) {
        OS_CRIT_EXIT(sr);
        *err = OS_RC_BAD_OPT;
        return pgrp;
    }
    OS_FLAG_NODE* pnode = static_cast<OS_FLAG_NODE*>(pgrp->OSFlagWaitList);
    while (pnode != nullptr) {
        (void)OS_FlagTaskRdy(pnode, 0);
        pnode = static_cast<OS_FLAG_NODE*>(pnode->OSFlagNodeNext);
    }
    FreeGroup(pgrp);
    OS_CRIT_EXIT(sr);
    if (waiting) {
        OS_Sched();
    }
    *err = OS_RC_OK;
    return nullptr;
}

OS_FLAGS OSFlagPend(OS_FLAG_GRP* pgrp, OS_FLAGS flags, INT8U wait_type, INT16U timeout,
                    INT8U* err)
{
    if (OSIntNesting > 0) {
        *err = OS_RC_PEND_IN_ISR;
        return 0;
    }
    if (!IsGroup(pgrp, err)) {
        return 0;
    }
    bool consume = TakeConsume(&wait_type);
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (wait_type > OS_FW_ANY_SET) {
        OS_CRIT_EXIT(sr);
        *err = OS_RC_FLAG_BAD_WAIT;
        return 0;
    }
    bool met;
    OS_FLAGS now = Take(pgrp, flags, wait_type, consume, &met);
    if (met) {
        OS_CRIT_EXIT(sr);
        *err = OS_RC_OK;
        return now;
    }
    if (!OS_PendMayBlock()) {
        OS_CRIT_EXIT(sr);
        *err = OS_RC_TIMEOUT;
        return 0;
    }
    OS_FLAG_NODE node;
    OS_FlagBlock(pgrp, &node, flags, wait_type, timeout);
    const INT32U* pdels = &DelCtrOf(pgrp);
    INT32U dels = *pdels;
    OS_CRIT_EXIT(sr);
    OS_Sched();

    sr = OS_CRIT_ENTER();
    OS_TCB* self = OSTCBCur;
    if ((self->OSTCBStat & OS_TS_FLAG) != 0) {
        // Readied by the tick or OSTimeDlyResume: the node is still linked.
        OS_FlagUnlink(&node);
        self->OSTCBStat = OS_TS_READY;
        OS_CRIT_EXIT(sr);
        *err = OS_RC_TIMEOUT;
        return 0;
    }
    if (*pdels != dels) {
        // Released by the group's deletion, or readied by a post and the
        // group deleted since: it has no flags to report, and the record
        // may hold another group now, which is not this waiter's to touch.
        OS_CRIT_EXIT(sr);
        *err = OS_RC_TIMEOUT;
        return 0;
    }
    if (consume) {
        Consume(pgrp, self->OSTCBFlagsRdy, wait_type);
    }
    now = pgrp->OSFlagFlags;
    OS_CRIT_EXIT(sr);
    *err = OS_RC_OK;
    return now;
}

OS_FLAGS OSFlagAccept(OS_FLAG_GRP* pgrp, OS_FLAGS flags, INT8U wait_type, INT8U* err)
{
    if (!IsGroup(pgrp, err)) {
        return 0;
    }
    bool consume = TakeConsume(&wait_type);
    *err = OS_RC_OK;
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (wait_type > OS_FW_ANY_SET) {
        OS_CRIT_EXIT(sr);
        *err = OS_RC_FLAG_BAD_WAIT;
        return 0;
    }
    bool met;
    OS_FLAGS now = Take(pgrp, flags, wait_type, consume, &met);
    OS_CRIT_EXIT(sr);
    if (!met) {
        *err = OS_RC_FLAGS_UNMET;
    }
    return now;
}

OS_FLAGS OSFlagPost(OS_FLAG_GRP* pgrp, OS_FLAGS flags, INT8U opt, INT8U* err)
{
    if (!IsGroup(pgrp, err)) {
        return 0;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (opt == OS_FPOST_CLEAR) {
        pgrp->OSFlagFlags &= static_cast<OS_FLAGS>(~flags);
    } else if (opt == OS_FPOST_SET) {
        pgrp->OSFlagFlags |= flags;
    } else {
        OS_CRIT_EXIT(sr);
        *err = OS_RC_FLAG_BAD_POST;
        return 0;
    }
    // Every satisfied waiter is readied; each consumes when it resumes.
    bool sched = false;
    OS_FLAG_NODE* pnode = static_cast<OS_FLAG_NODE*>(pgrp->OSFlagWaitList);
    while (pnode != nullptr) {
        OS_FLAGS rdy;
        if (Satisfies(pgrp->OSFlagFlags, pnode->OSFlagNodeFlags, pnode->OSFlagNodeWaitType,
                      &rdy) &&
            OS_FlagTaskRdy(pnode, rdy) == 1) {
            sched = true;
        }
        pnode = static_cast<OS_FLAG_NODE*>(pnode->OSFlagNodeNext);
    }
    OS_FLAGS now = pgrp->OSFlagFlags;
    if (!sched) {
        // Read in a critical section of its own, the flags could only be
        // those of an interrupt that came between the two.
        OS_CRIT_EXIT(sr);
        *err = OS_RC_OK;
        return now;
    }
    // A task that runs meanwhile may delete the group, and make another in
    // the same record: then what this post left is all it can tell.
    INT32U dels = DelCtrOf(pgrp);
    OS_CRIT_EXIT(sr);
    OS_Sched();
    sr = OS_CRIT_ENTER();
    if (DelCtrOf(pgrp) == dels) {
        now = pgrp->OSFlagFlags;
    }
    OS_CRIT_EXIT(sr);
    *err = OS_RC_OK;
    return now;
}

OS_FLAGS OSFlagQuery(OS_FLAG_GRP* pgrp, INT8U* err)
{
    if (!IsGroup(pgrp, err)) {
        return 0;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_FLAGS now = pgrp->OSFlagFlags;
    OS_CRIT_EXIT(sr);
    *err = OS_RC_OK;
    return now;
}
