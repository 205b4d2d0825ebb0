// The platform's seven error-text tables. Each table is the codes of its
// runs; the codes listed with a text below carry that text, the others the
// generic text that names the number (genericErrorText). A trailing comment
// glosses each text in English for readers; it is not part of the table.
#include "foundation/error_text_table.h"

namespace vutil {
namespace {

using CodeRun = ErrorCodeRun;
using CodeText = ErrorCodeText;

// Category 1, cloud platform: message format, request rates, server state, permissions,
// device binding and online state, accounts, apps, terminals, sharing, firmware files.
constexpr CodeRun kCloudPlatformRuns[] = {
    {-10100, -10101}, {-10200, -10201}, {-20000, -20003}, {-20100, -20100}, {-20103, -20107}, {-20200, -20201},
    {-20501, -20507}, {-20509, -20513}, {-20524, -20524}, {-20526, -20527}, {-20530, -20531}, {-20542, -20543},
    {-20571, -20573}, {-20580, -20581}, {-20591, -20591}, {-20600, -20604}, {-20606, -20611}, {-20615, -20616},
    {-20651, -20652}, {-20661, -20662}, {-20671, -20676}, {-20701, -20703}, {-20801, -20802}, {-20811, -20813},
    {-20901, -20907}, {-21001, -21001}, {-21702, -21703}, {-23001, -23001}, {-23021, -23026}, {-24000, -24002},
    {-27001, -27001}, {-27003, -27003}, {-27006, -27006}, {-27501, -27506}, {-29001, -29001},
};

constexpr CodeText kCloudPlatformTexts[] = {
    {-10100, "JSON消息体格式错误"},                                      // message body is not valid JSON
    {-10101, "JSON消息体为空"},                                          // message body is empty
    {-10200, "该IP请求次数过多"},                                        // too many requests from this IP address
    {-10201, "该用户请求次数过多"},                                      // too many requests from this user
    {-20000, "服务器内部错误"},                                          // internal server error
    {-20001, "权限不够，需要登录才能访问或者操作不属于该账号下的设备"},  // insufficient permission: login required, or
                                                                         // the device does not belong to this account
    {-20002, "请求超时"},                                                // request timed out
    {-20003, "云端繁忙"},                                                // cloud busy
    {-20100, "JSON ID解析错误"},                                         // JSON ID parse error
    {-20103, "请求指令未带方法或者方法未定义"},     // request without a method, or method undefined
    {-20107, "非法参数"},                           // illegal parameter
    {-20501, "device ID 不存在"},                   // device ID does not exist
    {-20506, "该设备已经被绑定给其他账户"},         // device already bound to another account
    {-20507, "该设备已经被APP端或者云端解除绑定"},  // device unbound by the app or the cloud
    {-20509, "查询分享的权限不足"},                 // insufficient permission to query the share
    {-20571, "设备已离线，请检查设备网络连接"},     // device offline, check its network connection
    {-20573, "请求处理过程中设备离线"},             // device went offline while the request was handled
    {-20600, " ID不存在，请重新输入"},              // ID does not exist, enter again
    {-20651, "登录失败，请重新登录"},               // login failed, log in again
    {-20702, "所在地区格式错误"},                   // region format wrong
    {-20703, "所在地区长度超出范围"},               // region length out of range
    {-27001, "分享失效或不存在"},                   // share invalid or missing
    {-27006, "分享失效"},                           // share invalid
};

// Category 2, device side: system, network, wireless, storage, upgrade, the device's P2P and
// relay daemons and their sessions, image, detection, PTZ, talk, users, playback and events.
constexpr CodeRun kDeviceRuns[] = {
    {-40101, -40111}, {-40201, -40213}, {-40301, -40321}, {-40401, -40410}, {-40414, -40414}, {-50101, -50122},
    {-50201, -50239}, {-50301, -50308}, {-50401, -50417}, {-50501, -50510}, {-50701, -50705}, {-50801, -50806},
    {-50901, -50911}, {-50914, -50933}, {-51001, -51006}, {-51101, -51105}, {-51204, -51231}, {-51280, -51285},
    {-51301, -51317}, {-51401, -51402}, {-51501, -51507}, {-51601, -51603}, {-51701, -51704}, {-51801, -51809},
    {-52001, -52008}, {-52201, -52211}, {-52400, -52415}, {-52422, -52425}, {-52601, -52603}, {-55950, -55971},
    {-60101, -60109}, {-60301, -60305}, {-60311, -60312}, {-60321, -60324}, {-60331, -60341}, {-60345, -60345},
    {-60401, -60409}, {-60501, -60515}, {-60701, -60707}, {-60709, -60738}, {-60901, -60903}, {-61101, -61106},
    {-61301, -61306}, {-61501, -61505}, {-61701, -61704}, {-61901, -61911}, {-62101, -62107}, {-62301, -62306},
    {-62501, -62506}, {-62701, -62705}, {-62901, -62902}, {-63001, -63003}, {-63101, -63103}, {-63301, -63302},
    {-63501, -63503}, {-63601, -63609}, {-63611, -63612}, {-63701, -63702}, {-63801, -63804}, {-63901, -63904},
    {-64001, -64003}, {-64101, -64104}, {-64199, -64199}, {-64201, -64208}, {-64221, -64224}, {-64301, -64329},
    {-64401, -64404}, {-64501, -64504}, {-64601, -64606}, {-64701, -64715}, {-64901, -64907}, {-65101, -65113},
    {-65301, -65303}, {-66401, -66403}, {-66504, -66504}, {-66601, -66602}, {-66701, -66713}, {-66801, -66802},
    {-67001, -67009}, {-67011, -67011}, {-67100, -67105}, {-67201, -67215}, {-67217, -67217}, {-67301, -67304},
    {-67601, -67605}, {-67701, -67706}, {-68001, -68017}, {-68851, -68857}, {-68901, -68907}, {-69051, -69056},
    {-69601, -69601}, {-69603, -69603}, {-69722, -69722}, {-69851, -69856}, {-69858, -69860}, {-70101, -70107},
    {-70201, -70205}, {-70211, -70212}, {-70221, -70224}, {-70231, -70234}, {-70301, -70314}, {-70401, -70407},
    {-70501, -70503}, {-70601, -70605}, {-70701, -70712}, {-70801, -70812}, {-70901, -70911}, {-71001, -71006},
    {-71101, -71116}, {-71201, -71206}, {-71501, -71523}, {-71550, -71563}, {-71567, -71567}, {-71569, -71569},
    {-71601, -71607}, {-71701, -71707}, {-71709, -71723}, {-71801, -71805}, {-71901, -71909}, {-72001, -72011},
    {-72201, -72212}, {-72301, -72306}, {-72401, -72407}, {-72501, -72504}, {-72601, -72604}, {-72701, -72703},
    {-72801, -72802}, {-72901, -72903}, {-73101, -73101}, {-73201, -73208}, {-73301, -73309}, {-73801, -73803},
    {-75401, -75407}, {-75449, -75450}, {-75841, -75846}, {-75861, -75876},
};

constexpr CodeText kDeviceTexts[] = {
    {-40106, "不支持的指令"},                                       // unsupported command
    {-40111, "APP版本过低，请升级"},                                // app version too old, please upgrade
    {-40209, "参数错误"},                                           // parameter error
    {-40401, "认证失败"},                                           // authentication failed
    {-40404, "设备被锁定"},                                         // device locked
    {-50201, "无线密码为空"},                                       // wireless password empty
    {-50202, "无线名称长度超出允许范围"},                           // wireless name too long
    {-50203, "无线安全认证类型设置错误"},                           // wireless security type wrong
    {-52001, "app传递过来的json串有错"},                            // JSON string passed by the app is wrong
    {-52002, "连接p2pd错误"},                                       // error connecting to p2pd
    {-52003, "p2pd模块内部错误，返回出错"},                         // p2pd internal error
    {-52004, "向p2pd发送的json出错"},                               // JSON sent to p2pd is wrong
    {-52005, "没有对应sid的session"},                               // no session for this sid
    {-52006, "其他错误"},                                           // other error
    {-52007, "p2pd异常错误"},                                       // p2pd abnormal error
    {-52008, "没有可用的session"},                                  // no session available
    {-52201, "relayd异常错误"},                                     // relayd abnormal error
    {-52202, "指定的session不存在"},                                // the given session does not exist
    {-52203, "向relayd发送的json串有误"},                           // JSON sent to relayd is wrong
    {-52204, "其他错误"},                                           // other error
    {-52205, "app传递过来的json串有误"},                            // JSON string passed by the app is wrong
    {-52206, "relayd返回有误"},                                     // relayd returned an error
    {-52207, "连接relayd错误"},                                     // error connecting to relayd
    {-52208, "session个数达到上限"},                                // session limit reached
    {-52210, "找不到对应分享信息"},                                 // share information not found
    {-52211, "请求不满足分享规则"},                                 // request does not satisfy the share rules
    {-52405, "用户数过多"},                                         // too many users
    {-52406, "网络服务错误"},                                       // network service error
    {-52407, "客户端数量过多"},                                     // too many clients
    {-52408, "带宽不足"},                                           // insufficient bandwidth
    {-52409, "存储错误"},                                           // storage error
    {-52410, "请求被分享设备预览/回放时，已超出了设定的分享时段"},  // preview or playback of a shared device outside
                                                                    // the set share period
    {-52411, "音频设备正忙，无法发起通话"},                         // audio device busy, cannot start a call
    {-52413, "通道已离线"},                                         // channel offline
    {-52414, "通道未连接"},                                         // channel not connected
    {-52422, "图片数量已达上限"},                                   // picture count limit reached
    {-52423, "识别到多张人脸"},                                     // several faces recognised
    {-64101, "存储不存在"},                                         // storage does not exist
    {-68855, "门铃已离线"},                                         // doorbell offline
    {-69601, "设备已休眠"},                                         // device asleep
    {-69603, "设备正在唤醒"},                                       // device waking up
    {-71101, "当前设备访问数过多"},                                 // too many accesses to the device
    {-71103, "设备忙，请稍后重试"},                                 // device busy, try again later
    {-71104,
     "当天没有事件，或者尚未搜索事件就点击播放"},  // no events that day, or play pressed before searching events
    {-71105, "搜索事件或获取日历失败"},            // event search or calendar retrieval failed
    {-71109, "播放时没有选择任何通道"},            // no channel selected for playback
    {-71110, "正在播放时不允许搜索事件"},          // event search not allowed while playing
    {-71114, "存储设备不存在"},                    // storage device does not exist
};

// Category 3, cloud business services: operators, regions and groups, devices and access
// servers, tokens, service packages, sharing periods, linkage, developer applications.
constexpr CodeRun kCloudBusinessRuns[] = {
    {-80010, -80010}, {-80100, -80106}, {-80111, -80113},   {-80125, -80125}, {-80127, -80130}, {-80132, -80132},
    {-80136, -80136}, {-80144, -80145}, {-80200, -80205},   {-80208, -80211}, {-80301, -80302}, {-80304, -80304},
    {-80308, -80308}, {-80318, -80318}, {-80320, -80320},   {-80327, -80327}, {-80343, -80344}, {-80349, -80349},
    {-80379, -80380}, {-80387, -80387}, {-80390, -80391},   {-80395, -80396}, {-80705, -80705}, {-80731, -80731},
    {-81001, -81006}, {-81201, -81205}, {-81504, -81504},   {-81607, -81607}, {-81636, -81636}, {-81638, -81638},
    {-81700, -81701}, {-81800, -81801}, {-82100, -82108},   {-82112, -82113}, {-82115, -82115}, {-82117, -82118},
    {-82123, -82126}, {-82400, -82421}, {-82423, -82423},   {-82427, -82427}, {-82429, -82429}, {-82431, -82432},
    {-82438, -82440}, {-82502, -82502}, {-82600, -82603},   {-83001, -83014}, {-83019, -83019}, {-83024, -83024},
    {-83033, -83033}, {-83043, -83046}, {-83048, -83049},   {-83065, -83065}, {-83600, -83612}, {-84007, -84011},
    {-86051, -86053}, {-86056, -86057}, {-87002, -87003},   {-88300, -88317}, {-89101, -89101}, {-89110, -89112},
    {-89404, -89404}, {-89501, -89502}, {-203003, -203003},
};

constexpr CodeText kCloudBusinessTexts[] = {
    {-80301, "设备不存在"},                 // device does not exist
    {-80327, "设备离线"},                   // device offline
    {-80379, "接入服务器离线"},             // access server offline
    {-80391, "设备不支持该操作"},           // device does not support the operation
    {-80705, "回放暂不支持直连接入的IPC"},  // playback not yet supported for directly connected IPCs
    {-80731, "业务云Token过期或不存在"},    // business-cloud token expired or missing
    {-81504, "服务器不在线"},               // server offline
    {-81636, "服务器繁忙，请稍后再试"},     // server busy, try again later
    {-81638, "JSON解析错误"},               // JSON parse error
    {-82100, "设备已开通试用"},             // device already has a trial
    {-82400, "参数错误"},                   // parameter error
    {-82401, "权限不足"},                   // insufficient permission
    {-82402, "用户重新登陆"},               // user logged in again
    {-82423, "非分享时段内"},               // outside the share period
    {-82427, "服务器未授权"},               // server not authorised
};

// Category 4, billing: its authentication, orders, packages, vouchers and invoices. Its small
// codes overlap those of category 5.
constexpr CodeRun kBillingRuns[] = {
    {-1, -6},         {-601, -603},     {-701, -703},     {-10701, -10703}, {-11701, -11703}, {-12701, -12703},
    {-13701, -13703}, {-14701, -14703}, {-15701, -15703}, {-16701, -16703}, {-17701, -17703}, {-18701, -18703},
    {-19701, -19703}, {-20701, -20703}, {-21701, -21703}, {-22701, -22701}, {-30101, -30101}, {-60101, -60104},
    {-60108, -60108}, {-60201, -60202}, {-60301, -60301}, {-60321, -60323}, {-60401, -60416}, {-60501, -60501},
    {-60601, -60602}, {-60605, -60605},
};

constexpr CodeText kBillingTexts[] = {
    {-1, "鉴权失败，参数缺失或失效"},  // authentication failed: parameter missing or invalid
    {-2, "鉴权失败，校验失败"},        // authentication failed: check failed
    {-3, "参数缺失或类型格式错误"},    // parameter missing or of wrong type or format
    {-4, "请求方法不存在"},            // request method does not exist
    {-5, "系统错误"},                  // system error
    {-6, "其他错误"},                  // other error
};

// Category 5, account service: password recovery, text messages, verification codes, logins.
constexpr CodeRun kAccountServiceRuns[] = {
    {-1, -19},
};

constexpr CodeText kAccountServiceTexts[] = {
    {-1, "找回请求调用过于频繁"},              // password-recovery requests too frequent
    {-2, "必要参数不完整"},                    // required parameters incomplete
    {-3, "Action不存在"},                      // Action does not exist
    {-4, "参数格式错误"},                      // parameter format error
    {-5, "请求过期"},                          // request expired
    {-6, "签名认证不通过"},                    // signature check failed
    {-7, "用户不存在"},                        // user does not exist
    {-8, "登入超时（7天）"},                   // login timed out (7 days)
    {-9, "手机号码格式错误"},                  // mobile number format wrong
    {-10, "发送短信超过限制或过于频繁"},       // text messages over the limit or too frequent
    {-11, "发送验证码过多，请24小时后再试"},   // too many verification codes sent, try again in 24 hours
    {-12, "资料必填项填写不完整"},             // required profile fields incomplete
    {-13, "登录过期"},                         // login expired
    {-14, "服务器繁忙"},                       // server busy
    {-15, "今日密码找回次数已达上限（100）"},  // password recoveries for today at the limit (100)
    {-16, "验证码过期（10min）"},              // verification code expired (10 min)
    {-17, "验证码错误"},                       // verification code wrong
    {-18, "必须采用HTTPS协议"},                // HTTPS required
    {-19, "输入错误，请重新输入！"},           // input error, enter again
};

// Category 11, audio broadcast: speakers, audio files, tasks and linked announcements.
constexpr CodeRun kAudioBroadcastRuns[] = {
    {-111001, -111019},
};

constexpr CodeText kAudioBroadcastTexts[] = {
    {-111001, "设备不存在"},              // device does not exist
    {-111002, "设备已存在"},              // device already exists
    {-111003, "设备被其他任务占用"},      // device occupied by another task
    {-111004, "超过音频数量限制"},        // audio count limit exceeded
    {-111005, "超过联动设备数量限制"},    // linked-device count limit exceeded
    {-111006, "超过免费存储空间"},        // free storage space exceeded
    {-111007, "文件大小超过限制"},        // file size over the limit
    {-111008, "文件格式不支持"},          // file format not supported
    {-111009, "文件受损"},                // file damaged
    {-111010, "文件不存在"},              // file does not exist
    {-111011, "任务无可用音频"},          // no audio available for the task
    {-111012, "上传已取消"},              // upload cancelled
    {-111013, "后台处理音频异常"},        // audio processing failed in the background
    {-111014, "设备存储空间不足"},        // device storage space insufficient
    {-111015, "超过设备关联任务数"},      // device's associated task count exceeded
    {-111016, "文字转语音文本不合法"},    // text-to-speech text not allowed
    {-111017, "任务播放规则设置错误"},    // task play rule set wrongly
    {-111018, "无项目下所有分组的权限"},  // no permission for all groups of the project
    {-111019, "联动喊话无联动音箱"},      // linked announcement without a linked speaker
};

// Category 20, account login.
constexpr CodeRun kAccountLoginRuns[] = {
    {-201201, -201203},
    {-202001, -202009},
};

constexpr CodeText kAccountLoginTexts[] = {
    {-201201, "未登录，请先登录"},                     // not logged in, log in first
    {-201202, "账号没有权限"},                         // account has no permission
    {-201203, "登录超时，请重新登录"},                 // login timed out, log in again
    {-202001, "账号不存在"},                           // account does not exist
    {-202002, "账号不存在或密码错误"},                 // account does not exist or password wrong
    {-202003, "账号格式错误"},                         // account format wrong
    {-202004, "密码格式错误"},                         // password format wrong
    {-202005, "账号已存在"},                           // account already exists
    {-202006, "验证码错误"},                           // verification code wrong
    {-202007, "验证码失效"},                           // verification code expired
    {-202008, "账号被锁定"},                           // account locked
    {-202009, "密码输错次数过多，请2小时之后再登录"},  // too many wrong passwords, log in again after 2 hours
};
struct CloudTables {
  const ErrorTextTable cloudPlatform = buildErrorTextTable(kCloudPlatformRuns, kCloudPlatformTexts);
  const ErrorTextTable device = buildErrorTextTable(kDeviceRuns, kDeviceTexts);
  const ErrorTextTable cloudBusiness = buildErrorTextTable(kCloudBusinessRuns, kCloudBusinessTexts);
  const ErrorTextTable billing = buildErrorTextTable(kBillingRuns, kBillingTexts);
  const ErrorTextTable accountService = buildErrorTextTable(kAccountServiceRuns, kAccountServiceTexts);
  const ErrorTextTable audioBroadcast = buildErrorTextTable(kAudioBroadcastRuns, kAudioBroadcastTexts);
  const ErrorTextTable accountLogin = buildErrorTextTable(kAccountLoginRuns, kAccountLoginTexts);
};

// Built on first use, so that a caller in another file's static
// initialisation never sees an unbuilt table...
const CloudTables& cloudTables() {
  static const CloudTables tables;
  return tables;
}

// ...and built at load all the same, so that no export pays for it later.
[[maybe_unused]] const CloudTables& kBuiltAtLoad = cloudTables();

}  // namespace

const ErrorTextTable* cloudErrorTextTable(int32_t category) {
  const CloudTables& tables = cloudTables();
  switch (category) {
    case kCategoryCloudPlatform:
      return &tables.cloudPlatform;
    case kCategoryDevice:
      return &tables.device;
    case kCategoryCloudBusiness:
      return &tables.cloudBusiness;
    case kCategoryBilling:
      return &tables.billing;
    case kCategoryAccountService:
      return &tables.accountService;
    case kCategoryAudioBroadcast:
      return &tables.audioBroadcast;
    case kCategoryAccountLogin:
      return &tables.accountLogin;
    default:
      return nullptr;
  }
}

}  // namespace vutil
