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
<context>
    <name>previewerWindow</name>
    <message>
        <source>Preview</source>
        <translation>预览</translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation>00:00:00</translation>
    </message>
    <message>
        <source>/</source>
        <translation>/</translation>
    </message>
    <message>
        <source>Zenith Optimization:</source>
        <translation>天顶优化:</translation>
    </message>
    <message>
        <source>switch on/off zenith optimization</source>
        <translation>开启/关闭天顶优化</translation>
    </message>
    <message>
        <source>undo changes</source>
        <translation>撤销修改</translation>
    </message>
    <message>
        <source>revert changes</source>
        <translation>还原修改</translation>
    </message>
    <message>
        <source>Drag frames to adjust rotation angles</source>
        <translation>拖动画面调整旋转角度</translation>
    </message>
    <message>
        <source>Panoramic projection modes</source>
        <translation>全景投影模式</translation>
    </message>
    <message>
        <source>Enter/quit Fullscreen</source>
        <translation>进入/退出全屏</translation>
    </message>
    <message>
        <source>Current Frame:</source>
        <translation>当前帧:</translation>
    </message>
    <message>
        <source>00:00:00.00</source>
        <translation>00:00:00.00</translation>
    </message>
    <message>
        <source>Current Reference Frame:</source>
        <translation>当前参考帧:</translation>
    </message>
    <message>
        <source>Set As Reference Frame</source>
        <translation>设为参考帧</translation>
    </message>
    <message>
        <source>The content exported will be based on the stitching effect of the reference frame, please drag the slider to select the frame of the best effect.</source>
        <translation>导出内容将以参考帧的拼接效果为准，请拖动滑块选择效果最佳的帧。</translation>
    </message>
    <message>
        <source>Save And Apply</source>
        <translation>保存并应用</translation>
    </message>
</context>
<context>
    <name>PreviewerWindow</name>
    <message>
        <source>Default</source>
        <translation>默认</translation>
    </message>
    <message>
        <source>Flat</source>
        <translation>平铺</translation>
    </message>
    <message>
        <source>Natural View</source>
        <translation>自然视角</translation>
    </message>
    <message>
        <source>Crystall Ball</source>
        <translation>水晶球</translation>
    </message>
    <message>
        <source>Tiny Planet</source>
        <translation>小行星</translation>
    </message>
    <message>
        <source>Color adjustment is not supported for DNG file</source>
        <translation>DNG 文件不支持色彩调整</translation>
    </message>
    <message>
        <source>Color adjustment is not supported for 10bit videos</source>
        <translation>10bit 视频不支持色彩调整</translation>
    </message>
    <message>
        <source>Stitch thread failed: %1</source>
        <translation>拼接线程失败: %1</translation>
    </message>
    <message>
        <source>If you are shooting videos/photos for google street view,please don&apos;t click gyroscopic stabilization or drag to change the image&apos;s central view.</source>
        <translation>如果您拍摄的视频/照片用于谷歌街景，请不要开启陀螺仪防抖或拖动改变画面的中心视角。</translation>
    </message>
    <message>
        <source>Failed to save the stitching parameters to %1</source>
        <translation>无法将拼接参数保存到 %1</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Current stitching is not saved, confirm to cancel and quit?</source>
        <translation>当前拼接尚未保存，确认取消并退出？</translation>
    </message>
</context>
</TS>
