<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Program should be launched with at least one argument!</source>
        <translation>程序启动时至少需要一个参数！</translation>
    </message>
    <message>
        <source>Commandline arguments file doesn&apos;t exist at all!</source>
        <translation>命令行参数文件不存在！</translation>
    </message>
    <message>
        <source>Commandline arguments are organized abnormally!</source>
        <translation>命令行参数格式异常！</translation>
    </message>
</context>
<context>
    <name>CollapseContainerWidget</name>
    <message>
        <source>Collapse or expand</source>
        <translation>折叠或展开</translation>
    </message>
</context>
<context>
    <name>ColorAdjustmentPanel</name>
    <message>
        <source>Color Adjustment</source>
        <translation>色彩调整</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>亮度</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>对比度</translation>
    </message>
    <message>
        <source>Specular</source>
        <translation>高光</translation>
    </message>
    <message>
        <source>Shadow</source>
        <translation>阴影</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>饱和度</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>色温</translation>
    </message>
    <message>
        <source>Tone</source>
        <translation>色调</translation>
    </message>
    <message>
        <source>Sharpness</source>
        <translation>锐度</translation>
    </message>
    <message>
        <source>Undo changes</source>
        <translation>撤销更改</translation>
    </message>
    <message>
        <source>Revert changes</source>
        <translation>还原更改</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
</context>
<context>
    <name>LensSelectionPanel</name>
    <message>
        <source>Lens Selection</source>
        <translation>镜头选择</translation>
    </message>
</context>
<context>
    <name>LogoPanel</name>
    <message>
        <source>Logo Settings</source>
        <translation>Logo 设置</translation>
    </message>
    <message>
        <source>Use nadir logo</source>
        <translation>使用底部 Logo</translation>
    </message>
    <message>
        <source>DNG photos are currently not supported.</source>
        <translation>暂不支持 DNG 照片。</translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation>缩放</translation>
    </message>
    <message>
        <source>Change...</source>
        <translation>更换...</translation>
    </message>
    <message>
        <source>Restore Default</source>
        <translation>恢复默认</translation>
    </message>
    <message>
        <source>Select Logo Image</source>
        <translation>选择 Logo 图片</translation>
    </message>
    <message>
        <source>Images (*.png *.jpg)</source>
        <translation>图片 (*.png *.jpg)</translation>
    </message>
</context>
<context>
    <name>PresetPanel</name>
    <message>
        <source>Preset</source>
        <translation>预设</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>Add new preset</source>
        <translation>添加新预设</translation>
    </message>
</context>
<context>
    <name>StitchEffectPanel</name>
    <message>
        <source>Stitching Effect</source>
        <translation>拼接效果</translation>
    </message>
    <message>
        <source>OpticalFlow Range</source>
        <translation>光流范围</translation>
    </message>
    <message>
        <source>Template</source>
        <translation>模板</translation>
    </message>
    <message>
        <source>Restore Default</source>
        <translation>恢复默认</translation>
    </message>
</context>
</TS>
