// VESKTempSDK bindings of the settings and calibration operations: each
// forwards to the flat function of the same name.
#include "vesk_client.h"

// The return value is the flat function's own code, unchanged, so vesk_strerror() can turn it into
// text. The answer itself travels through the time pointer, which leaves the return value free for
// errors.
int VESKTempSDK::vesk_client_gettime(vesk_client_s *client, int *time) {
    return vesk_client_capi_gettime(client, time);
}

// The value goes on as the plain int the caller gave; no unit or time zone is converted on this
// layer.
int VESKTempSDK::vesk_client_settime(vesk_client_s *client, int time) { return vesk_client_capi_settime(client, time); }

int VESKTempSDK::vesk_client_audio_play_req(vesk_client_s *client, int clip) {
    return vesk_client_capi_audio_play_req(client, clip);
}

int VESKTempSDK::vesk_client_getmask(vesk_client_s *client, bool *on) { return vesk_client_capi_getmask(client, on); }

// The bool parameter turns any nonzero number into true before the call: setmask(client, 2) and
// setmask(client, 1) pass on the same value.
int VESKTempSDK::vesk_client_setmask(vesk_client_s *client, bool on) { return vesk_client_capi_setmask(client, on); }

int VESKTempSDK::vesk_client_gettempunit(vesk_client_s *client, bool *celsius) {
    return vesk_client_capi_gettempunit(client, celsius);
}

int VESKTempSDK::vesk_client_settempunit(vesk_client_s *client, bool celsius) {
    return vesk_client_capi_settempunit(client, celsius);
}

// The getter hands back the number alone, with no unit beside it, whereas the setter takes a unit
// flag. Code that shows the value has to get the unit some other way, for which
// vesk_client_gettempunit() exists.
int VESKTempSDK::vesk_client_gettempthreshold(vesk_client_s *client, double *threshold) {
    return vesk_client_capi_gettempthreshold(client, threshold);
}

// The unit flag comes before the number. bool and double convert into each other silently, so
// settempthreshold(client, 37.5, true) also compiles, and passes celsius = true with a threshold
// of 1.0.
int VESKTempSDK::vesk_client_settempthreshold(vesk_client_s *client, bool celsius, double threshold) {
    return vesk_client_capi_settempthreshold(client, celsius, threshold);
}

int VESKTempSDK::vesk_client_getalarm(vesk_client_s *client, bool *on) { return vesk_client_capi_getalarm(client, on); }

int VESKTempSDK::vesk_client_setalarm(vesk_client_s *client, bool on) { return vesk_client_capi_setalarm(client, on); }

// Audio type and audio volume are separate settings with almost the same method name and the same
// int signature, so the compiler cannot tell a mix-up of this pair and the getalarmaudio pair.
int VESKTempSDK::vesk_client_getalarmaudiotype(vesk_client_s *client, int *type) {
    return vesk_client_capi_getalarmaudiotype(client, type);
}

int VESKTempSDK::vesk_client_setalarmaudiotype(vesk_client_s *client, int type) {
    return vesk_client_capi_setalarmaudiotype(client, type);
}

int VESKTempSDK::vesk_client_getalarmaudio(vesk_client_s *client, int *volume) {
    return vesk_client_capi_getalarmaudio(client, volume);
}

// The volume is not clamped or checked here; a limit on it can only come from the flat function or
// the device.
int VESKTempSDK::vesk_client_setalarmaudio(vesk_client_s *client, int volume) {
    return vesk_client_capi_setalarmaudio(client, volume);
}

// Two results come back from one call: the on flag and the temperature. Both pointers are passed
// on as given, with no null test on this layer.
int VESKTempSDK::vesk_client_temp_calibration_get(vesk_client_s *client, bool *on, double *temperature) {
    return vesk_client_capi_temp_calibration_get(client, on, temperature);
}

// size and region are passed by value, so the caller's own structures cannot be changed by the
// call. As with the threshold setter, the flag stands before the temperature and swapped arguments
// would still compile.
int VESKTempSDK::vesk_client_temp_calibration_start(vesk_client_s *client, vesk_size_s size, vesk_rect_s region,
                                                    bool on, double temperature) {
    return vesk_client_capi_temp_calibration_start(client, size, region, on, temperature);
}

int VESKTempSDK::vesk_client_temp_calibration_trigger(vesk_client_s *client) {
    return vesk_client_capi_temp_calibration_trigger(client);
}

// The state is written through the pointer, apart from the return code: a successful return says
// that the query worked, not what the calibration has reached.
int VESKTempSDK::vesk_client_temp_calibration_state(vesk_client_s *client, int *state) {
    return vesk_client_capi_temp_calibration_state(client, state);
}

int VESKTempSDK::vesk_client_temp_calibration_stop(vesk_client_s *client) {
    return vesk_client_capi_temp_calibration_stop(client);
}

// Stop and reset are separate operations with the same signature; neither binding calls the other.
int VESKTempSDK::vesk_client_temp_calibration_reset(vesk_client_s *client) {
    return vesk_client_capi_temp_calibration_reset(client);
}

int VESKTempSDK::vesk_client_aianalysis_data_request(vesk_client_s *client, int channel, int kind) {
    return vesk_client_capi_aianalysis_data_request(client, channel, kind);
}

// Takes an id, not the channel and kind given to the request, so a caller has to keep the id of
// each stream it wants to stop.
int VESKTempSDK::vesk_client_aianalysis_data_stop(vesk_client_s *client, int id) {
    return vesk_client_capi_aianalysis_data_stop(client, id);
}

// Only bare char pointers are passed, with no buffer sizes, so the caller must provide room for
// the longest text the flat function can write.
int VESKTempSDK::vesk_client_getnetwork(vesk_client_s *client, char *address, char *netmask, char *gateway,
                                        bool *dhcp) {
    return vesk_client_capi_getnetwork(client, address, netmask, gateway, dhcp);
}

// Unlike the getter, this has no DHCP argument: the three texts are all a caller can pass. The
// parameters are not const, so a string literal needs a modifiable copy or a cast.
int VESKTempSDK::vesk_client_setnetwork(vesk_client_s *client, char *address, char *netmask, char *gateway) {
    return vesk_client_capi_setnetwork(client, address, netmask, gateway);
}

int VESKTempSDK::vesk_client_reset(vesk_client_s *client, int mode) { return vesk_client_capi_reset(client, mode); }

int VESKTempSDK::vesk_client_getvideo_decode(vesk_client_s *client, int a, int b, vesk_video_t *video) {
    return vesk_client_capi_getvideo_decode(client, a, b, video);
}

int VESKTempSDK::vesk_client_setvideo_decode(vesk_client_s *client, int a, int b, vesk_video_t *video) {
    return vesk_client_capi_setvideo_decode(client, a, b, video);
}

int VESKTempSDK::vesk_client_palntsc(vesk_client_s *client, int mode) { return vesk_client_capi_palntsc(client, mode); }

// The port is the last argument and an int pointer here, but a plain int in the setter, so
// settings read from one device need *port when written to another.
int VESKTempSDK::vesk_client_getftpserver(vesk_client_s *client, char *server, char *user, char *password,
                                          char *directory, int *port) {
    return vesk_client_capi_getftpserver(client, server, user, password, directory, port);
}

int VESKTempSDK::vesk_client_setftpserver(vesk_client_s *client, char *server, char *user, char *password,
                                          char *directory, int port) {
    return vesk_client_capi_setftpserver(client, server, user, password, directory, port);
}

int VESKTempSDK::vesk_client_gethttpserver(vesk_client_s *client, char *text1, char *text2, char *text3) {
    return vesk_client_capi_gethttpserver(client, text1, text2, text3);
}

int VESKTempSDK::vesk_client_sethttpserver(vesk_client_s *client, char *text1, char *text2, char *text3) {
    return vesk_client_capi_sethttpserver(client, text1, text2, text3);
}

// Four text buffers come before the port, and all have the same type. The order is the only thing
// that tells them apart, so keep it identical here, in the setter and in the flat functions.
int VESKTempSDK::vesk_client_getmaillocal(vesk_client_s *client, char *text1, char *text2, char *text3, char *text4,
                                          int *port) {
    return vesk_client_capi_getmaillocal(client, text1, text2, text3, text4, port);
}

int VESKTempSDK::vesk_client_setmaillocal(vesk_client_s *client, char *text1, char *text2, char *text3, char *text4,
                                          int port) {
    return vesk_client_capi_setmaillocal(client, text1, text2, text3, text4, port);
}

int VESKTempSDK::vesk_client_getmailurl(vesk_client_s *client, char *text1, char *text2, char *text3) {
    return vesk_client_capi_getmailurl(client, text1, text2, text3);
}

int VESKTempSDK::vesk_client_setmailurl(vesk_client_s *client, char *text1, char *text2, char *text3) {
    return vesk_client_capi_setmailurl(client, text1, text2, text3);
}

int VESKTempSDK::vesk_client_getIOprobe(vesk_client_s *client, int channel, bool *enable, int *a, int *b) {
    return vesk_client_capi_getIOprobe(client, channel, enable, a, b);
}

// The setter takes by value, in the same order, what the getter returns through pointers, so
// values read with vesk_client_getIOprobe() can be passed straight back.
int VESKTempSDK::vesk_client_setIOprobe(vesk_client_s *client, int channel, bool enable, int a, int b) {
    return vesk_client_capi_setIOprobe(client, channel, enable, a, b);
}

int VESKTempSDK::vesk_client_getIOprobeTime(vesk_client_s *client, int channel, vesk_IOprobeTime_t *schedule) {
    return vesk_client_capi_getIOprobeTime(client, channel, schedule);
}

int VESKTempSDK::vesk_client_setIOprobeTime(vesk_client_s *client, int channel, vesk_IOprobeTime_t *schedule) {
    return vesk_client_capi_setIOprobeTime(client, channel, schedule);
}

int VESKTempSDK::vesk_client_getIOprobeLinkAct(vesk_client_s *client, int channel, vesk_IOprobeLinkAct_t *links) {
    return vesk_client_capi_getIOprobeLinkAct(client, channel, links);
}

int VESKTempSDK::vesk_client_setIOprobeLinkAct(vesk_client_s *client, int channel, vesk_IOprobeLinkAct_t *links) {
    return vesk_client_capi_setIOprobeLinkAct(client, channel, links);
}

// There is no output buffer among the parameters: the caller gets a result code, and text printed
// by the command cannot come back through this call.
int VESKTempSDK::vesk_client_run_shellcmd(vesk_client_s *client, char *command) {
    return vesk_client_capi_run_shellcmd(client, command);
}
