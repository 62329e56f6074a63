<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Login</name>
    <message>
        <source>LoginMian</source>
        <translation>登录界面</translation>
    </message>
    <message>
        <source>address</source>
        <translation>IP地址</translation>
    </message>
    <message>
        <source>username</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Remember Password</source>
        <translation>记住密码</translation>
    </message>
    <message>
        <source>login</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>IP or Username or Password Warning</source>
        <translation>IP地址或者用户名，密码错误</translation>
    </message>
    <message>
        <source>Refused by the device: too many users logged in.</source>
        <translation>设备拒绝：登录用户过多。</translation>
    </message>
    <message>
        <source>Refused by the device: wrong user name or password.</source>
        <translation>设备拒绝：用户名或密码错误。</translation>
    </message>
    <message>
        <source>Address, user name or password too long.</source>
        <translation>IP地址、用户名或密码过长。</translation>
    </message>
    <message>
        <source>Nothing is listening at this address.</source>
        <translation>此地址上没有设备在监听。</translation>
    </message>
    <message>
        <source>No answer from this address.</source>
        <translation>此地址无应答。</translation>
    </message>
    <message>
        <source>Refused by the device (%1).</source>
        <translation>设备拒绝（%1）。</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Export Tool</source>
        <translation>导出工具</translation>
    </message>
    <message>
        <source>Choice Time</source>
        <translation>选择时间</translation>
    </message>
    <message>
        <source>Choice Type</source>
        <translation>选择类型</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>Anomalous</source>
        <translation>高温异常</translation>
    </message>
    <message>
        <source>NoMask</source>
        <translation>未戴口罩</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>查询</translation>
    </message>
    <message>
        <source>Previous Page</source>
        <translation>上一页</translation>
    </message>
    <message>
        <source>Next Page</source>
        <translation>下一页</translation>
    </message>
    <message>
        <source>Storage Dir</source>
        <translation>存储目录</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>连接状态</translation>
    </message>
    <message>
        <source>download all</source>
        <translation>下载所有</translation>
    </message>
    <message>
        <source>download page</source>
        <translation>下载当前页</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Download faild, Please check network connect and Download Again</source>
        <translation>下载失败，请检查网络连接，并重新下载</translation>
    </message>
    <message>
        <source>Download faild, Please check diskpath and Download Again</source>
        <translation>下载失败，请检查磁盘，并重新下载</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message numerus="yes">
        <source>%n record(s) found</source>
        <translation>
            <numerusform>找到 %n 条记录</numerusform>
        </translation>
    </message>
    <message>
        <source>No records</source>
        <translation>没有记录</translation>
    </message>
    <message>
        <source>Search failed (%1)</source>
        <translation>搜索失败（%1）</translation>
    </message>
    <message>
        <source>%1/%2, %3 pictures/s</source>
        <translation>%1/%2，每秒 %3 张</translation>
    </message>
    <message>
        <source>Not an absolute folder: &quot;%1&quot;</source>
        <translation>不是绝对路径的文件夹：“%1”</translation>
    </message>
</context>
</TS>
