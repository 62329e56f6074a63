// The class facades.  VESKClient declares the whole virtual interface and
// refuses every operation; VESKTempSDK binds the connection, captured-face and
// file operations here to the flat functions of the same name (the settings,
// calibration, video and search bindings live beside their flat functions).
// Neither class has data: an object is only a table of operations, and every
// body is a plain call, so nothing can throw out of them.
#include "vesk_client.h"

// ---- VESKClient ---------------------------------------------------------

VESKClient::VESKClient() = default;
// A copy duplicates no client record. Records are passed to each call as a pointer, so one made
// through one object can be used through any copy of it.
VESKClient::VESKClient(const VESKClient &) = default;
VESKClient &VESKClient::operator=(const VESKClient &) = default;
// Does not stop the library, unlike the destructor of VESKTempSDK.
VESKClient::~VESKClient() = default;

// Works on the base class too: the record comes from the flat function and is tied to no facade
// object. Release it with vesk_client_free().
vesk_client_s *VESKClient::vesk_client_alloc() { return vesk_client_capi_alloc(); }

int VESKClient::vesk_client_free(vesk_client_s *client) {
    // Null is answered here and does not reach the flat function. The other forwarding methods of
    // this class have no such test and pass the pointer on as it is.
    if (!client) return VESK_ERR_FAILED;
    return vesk_client_capi_free(client);
}

bool VESKClient::vesk_client_isconnect(vesk_client_s *client) { return vesk_client_capi_isconnect(client); }

// This and the methods down to vesk_client_set_reconnect() really forward, even on the base class,
// while the device operations after them are refused.
int VESKClient::vesk_client_recv_stop(vesk_client_s *client, bool stop) {
    return vesk_client_capi_recv_stop(client, stop);
}

bool VESKClient::vesk_client_recv_isstop(vesk_client_s *client) { return vesk_client_capi_recv_isstop(client); }

// The unit is milliseconds, as for the stall limit: a five-second deadline is passed as 5000.
int VESKClient::vesk_client_set_command_deadline(vesk_client_s *client, int ms) {
    return vesk_client_capi_set_command_deadline(client, ms);
}
int VESKClient::vesk_client_get_command_deadline(vesk_client_s *client) {
    return vesk_client_capi_get_command_deadline(client);
}
int VESKClient::vesk_client_set_stall_limit(vesk_client_s *client, int ms) {
    return vesk_client_capi_set_stall_limit(client, ms);
}
int VESKClient::vesk_client_get_stall_limit(vesk_client_s *client) { return vesk_client_capi_get_stall_limit(client); }
int VESKClient::vesk_client_cancel(vesk_client_s *client) { return vesk_client_capi_cancel(client); }
// The facade stores neither the callback nor user_data, and its own address is not passed along. A
// callback that needs the object has to receive it through user_data.
int VESKClient::vesk_client_set_state_callback(vesk_client_s *client, vesk_state_callback cb, void *user_data) {
    return vesk_client_capi_set_state_callback(client, cb, user_data);
}
// backoff_cap_ms is passed on even when on is false; this layer does not treat the pair specially.
int VESKClient::vesk_client_set_reconnect(vesk_client_s *client, bool on, int backoff_cap_ms) {
    return vesk_client_capi_set_reconnect(client, on, backoff_cap_ms);
}

// The base refuses every device operation.
vesk_client_s *VESKClient::vesk_client_top() { return nullptr; }
// A refusal sends nothing and looks at no argument, which is why the parameters have no names.
// Even a null client gives the same VESK_ERR_FAILED as a valid one.
int VESKClient::vesk_client_connect(vesk_client_s *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_reconnect(vesk_client_s *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_close(vesk_client_s *) { return VESK_ERR_FAILED; }
// Refused getters leave the caller's variables untouched. An int that held 7 before the call still
// holds 7 after it, so the return code has to be tested before the value is used.
int VESKClient::vesk_client_gettime(vesk_client_s *, int *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_settime(vesk_client_s *, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_audio_play_req(vesk_client_s *, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getcapture_count(vesk_client_s *, int *, int *, int *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getdevice_info(vesk_client_s *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getmask(vesk_client_s *, bool *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setmask(vesk_client_s *, bool) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_gettempunit(vesk_client_s *, bool *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_settempunit(vesk_client_s *, bool) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_gettempthreshold(vesk_client_s *, double *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_settempthreshold(vesk_client_s *, bool, double) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getalarm(vesk_client_s *, bool *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setalarm(vesk_client_s *, bool) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getalarmaudiotype(vesk_client_s *, int *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setalarmaudiotype(vesk_client_s *, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getalarmaudio(vesk_client_s *, int *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setalarmaudio(vesk_client_s *, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_temp_calibration_get(vesk_client_s *, bool *, double *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_temp_calibration_start(vesk_client_s *, vesk_size_s, vesk_rect_s, bool, double) {
    return VESK_ERR_FAILED;
}
int VESKClient::vesk_client_temp_calibration_trigger(vesk_client_s *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_temp_calibration_state(vesk_client_s *, int *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_temp_calibration_stop(vesk_client_s *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_temp_calibration_reset(vesk_client_s *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_video_stream_request(vesk_client_s *, int, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_video_stream_stop(vesk_client_s *, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_aianalysis_data_request(vesk_client_s *, int, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_aianalysis_data_stop(vesk_client_s *, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getcaptureface(vesk_client_s *, VESK_SEARCH_TYPE, unsigned int, unsigned int, int *) {
    return VESK_ERR_FAILED;
}
// There is nothing to release on the base class, since its vesk_client_getcaptureface() is refused
// as well; cleanup code that treats every negative code as an error will see one here.
int VESKClient::vesk_client_getcaptureface_release(vesk_client_s *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getnetwork(vesk_client_s *, char *, char *, char *, bool *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setnetwork(vesk_client_s *, char *, char *, char *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_reset(vesk_client_s *, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getvideo_decode(vesk_client_s *, int, int, vesk_video_t *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setvideo_decode(vesk_client_s *, int, int, vesk_video_t *) { return VESK_ERR_FAILED; }
// Refused like the operations that need a client, although a search takes only a vesk_search_t.
// That structure is left as the caller filled it.
int VESKClient::vesk_client_search_device(vesk_search_t *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_search_release(vesk_search_t *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_palntsc(vesk_client_s *, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getftpserver(vesk_client_s *, char *, char *, char *, char *, int *) {
    return VESK_ERR_FAILED;
}
int VESKClient::vesk_client_setftpserver(vesk_client_s *, char *, char *, char *, char *, int) {
    return VESK_ERR_FAILED;
}
int VESKClient::vesk_client_gethttpserver(vesk_client_s *, char *, char *, char *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_sethttpserver(vesk_client_s *, char *, char *, char *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getmaillocal(vesk_client_s *, char *, char *, char *, char *, int *) {
    return VESK_ERR_FAILED;
}
int VESKClient::vesk_client_setmaillocal(vesk_client_s *, char *, char *, char *, char *, int) {
    return VESK_ERR_FAILED;
}
int VESKClient::vesk_client_getmailurl(vesk_client_s *, char *, char *, char *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setmailurl(vesk_client_s *, char *, char *, char *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getIOprobe(vesk_client_s *, int, bool *, int *, int *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setIOprobe(vesk_client_s *, int, bool, int, int) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getIOprobeTime(vesk_client_s *, int, vesk_IOprobeTime_t *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setIOprobeTime(vesk_client_s *, int, vesk_IOprobeTime_t *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_getIOprobeLinkAct(vesk_client_s *, int, vesk_IOprobeLinkAct_t *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_setIOprobeLinkAct(vesk_client_s *, int, vesk_IOprobeLinkAct_t *) { return VESK_ERR_FAILED; }
// The file operations are refused before any path is read, so no local file is created, replaced
// or removed.
int VESKClient::vesk_client_software_update(vesk_client_s *, char *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_download_file(vesk_client_s *, char *, char *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_upload_file(vesk_client_s *, char *, char *) { return VESK_ERR_FAILED; }
int VESKClient::vesk_client_run_shellcmd(vesk_client_s *, char *) { return VESK_ERR_FAILED; }

// ---- VESKTempSDK --------------------------------------------------------

VESKTempSDK::VESKTempSDK() = default;
// A copy does not call VESKTempSDKInit(), yet its destructor runs VESKTempSDKUnInit() like that of
// the original. Passing an object by value therefore stops the library when the parameter goes
// away; pass a reference where it must keep running.
VESKTempSDK::VESKTempSDK(const VESKTempSDK &other) = default;
// Assignment neither starts nor stops the library; only the later destruction of each object does
// the latter.
VESKTempSDK &VESKTempSDK::operator=(const VESKTempSDK &other) = default;
// Destroying the object stops the library, whatever other objects still use it.
VESKTempSDK::~VESKTempSDK() { (void)VESKTempSDKUnInit(); }

// The constructor does not do this, so a program has to start the library itself, by this call or
// by vesk_client_init().
int VESKTempSDK::VESKTempSDKInit() { return vesk_client_init(); }
// The destructor makes the same call and drops its result. A caller who wants the result calls
// this first, and the library then gets a second stop when the object is destroyed.
int VESKTempSDK::VESKTempSDKUnInit() { return vesk_client_uninit(); }

int VESKTempSDK::vesk_client_connect(vesk_client_s *client) { return vesk_client_capi_connect(client); }

int VESKTempSDK::vesk_client_reconnect(vesk_client_s *client) { return vesk_client_capi_reconnect(client); }

int VESKTempSDK::vesk_client_close(vesk_client_s *client) { return vesk_client_capi_close(client); }

// The three results are matched by position alone, so their order must stay the same here and in
// the flat function.
int VESKTempSDK::vesk_client_getcapture_count(vesk_client_s *client, int *count1, int *count2, int *count3) {
    return vesk_client_capi_getcapture_count(client, count1, count2, count3);
}

int VESKTempSDK::vesk_client_getdevice_info(vesk_client_s *client) { return vesk_client_capi_getdevice_info(client); }

// Pairs with vesk_client_getcaptureface_release(), which takes only the client, so the results to
// release are found through the client and not through count.
int VESKTempSDK::vesk_client_getcaptureface(vesk_client_s *client, VESK_SEARCH_TYPE type, unsigned int start,
                                            unsigned int end, int *count) {
    return vesk_client_capi_getcaptureface(client, type, start, end, count);
}

int VESKTempSDK::vesk_client_getcaptureface_release(vesk_client_s *client) {
    return vesk_client_capi_getcaptureface_release(client);
}

// Blocks for the whole upload and then sends the upgrade command. A file that cannot be opened, is
// empty or exceeds 2147483647 bytes counts as size 0 and gives VESK_ERR_FAILED before the device
// is asked to prepare.
int VESKTempSDK::vesk_client_software_update(vesk_client_s *client, char *local_path) {
    return vesk_client_capi_software_update(client, local_path);
}

// The device path comes first in both directions, so here the order is source, then destination.
// Data for a new or regular file "/tmp/a.jpg" first goes to "/tmp/a.jpg.part" and is renamed at
// the end, so a failed transfer leaves an existing local file as it was.
int VESKTempSDK::vesk_client_download_file(vesk_client_s *client, char *device_path, char *local_path) {
    return vesk_client_capi_download_file(client, device_path, local_path);
}

// Here the device path, again first, is the destination. The call blocks, and even an upload found
// finished at the first poll takes about a second, because the loop waits one period after every
// poll. Reaching 100 percent does not end it; only a finished status counts as success.
int VESKTempSDK::vesk_client_upload_file(vesk_client_s *client, char *device_path, char *local_path) {
    return vesk_client_capi_upload_file(client, device_path, local_path);
}
