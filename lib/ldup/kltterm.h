/* Shutdown of the loader tool's own copy of the common services. */
#ifndef KLT_KLTTERM_H
#define KLT_KLTTERM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Ends the trace, releases the code-page tables and frees the control block; 0, also when the
   common services never started. Trace calls write nothing afterwards. */
int TermCommonServices(const char* component);
int xhv_xxxTerminate(void);
int xhv_xtrTerminate(void);

#ifdef __cplusplus
}
#endif
#endif
