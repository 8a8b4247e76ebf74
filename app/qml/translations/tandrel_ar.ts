<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar">
<context>
    <name>AboutView</name>
    <message>
        <location filename="../components/AboutView.qml" line="8"/>
        <source>About</source>
        <translation>حول</translation>
    </message>
    <message>
        <location filename="../components/AboutView.qml" line="37"/>
        <source>Version %1</source>
        <extracomment>About view, %1 is the application&apos;s version.</extracomment>
        <translation>الإصدار %1</translation>
    </message>
    <message>
        <location filename="../components/AboutView.qml" line="44"/>
        <source>Platform version %1</source>
        <extracomment>About view, %1 is the sync platform&apos;s version; empty until known.</extracomment>
        <translation>إصدار النظام الأساسي %1</translation>
    </message>
    <message>
        <location filename="../components/AboutView.qml" line="55"/>
        <source>Close</source>
        <translation>إغلاق</translation>
    </message>
</context>
<context>
    <name>BackupPopup</name>
    <message>
        <location filename="../components/BackupPopup.qml" line="52"/>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
</context>
<context>
    <name>BackupWidget</name>
    <message>
        <location filename="../components/BackupWidget.qml" line="8"/>
        <source>Backup and restore</source>
        <translation>النسخ الاحتياطي والاستعادة</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="23"/>
        <source>A backup keeps your phone&apos;s contacts, messages and settings on this computer.</source>
        <translation>تحفظ النسخة الاحتياطية جهات اتصال هاتفك ورسائله وإعداداته على هذا الكمبيوتر.</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="38"/>
        <source>Back up the phone every week</source>
        <translation>نسخ الهاتف احتياطيًا كل أسبوع</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="58"/>
        <source>Open backup folder</source>
        <translation>فتح مجلد النسخ الاحتياطية</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="75"/>
        <source>Close</source>
        <translation>إغلاق</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="81"/>
        <location filename="../components/BackupWidget.qml" line="89"/>
        <source>Restore</source>
        <translation>استعادة</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="88"/>
        <source>Restoring replaces what is on the phone with the chosen backup. The phone restarts afterwards.</source>
        <translation>تستبدل الاستعادة ما على الهاتف بالنسخة الاحتياطية المختارة. ثم يُعاد تشغيل الهاتف.</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="94"/>
        <source>Back up now</source>
        <translation>نسخ احتياطي الآن</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="100"/>
        <source>Back up the phone now? Keep it connected until the backup has finished.</source>
        <translation>هل تريد نسخ الهاتف احتياطيًا الآن؟ أبقِه متصلاً حتى ينتهي النسخ الاحتياطي.</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="101"/>
        <source>Back up</source>
        <translation>نسخ احتياطي</translation>
    </message>
</context>
<context>
    <name>BottomBar</name>
    <message>
        <location filename="../components/BottomBar.qml" line="33"/>
        <source>Backup</source>
        <translation>نسخ احتياطي</translation>
    </message>
    <message>
        <location filename="../components/BottomBar.qml" line="40"/>
        <source>Settings</source>
        <translation>الإعدادات</translation>
    </message>
    <message>
        <location filename="../components/BottomBar.qml" line="54"/>
        <source>Help</source>
        <translation>تعليمات</translation>
    </message>
    <message>
        <location filename="../components/BottomBar.qml" line="61"/>
        <source>About</source>
        <translation>حول</translation>
    </message>
</context>
<context>
    <name>DisconnectedTips</name>
    <message>
        <location filename="../components/DisconnectedTips.qml" line="9"/>
        <source>Connect the phone with its USB cable.</source>
        <translation>صِل الهاتف بكبل USB الخاص به.</translation>
    </message>
    <message>
        <location filename="../components/DisconnectedTips.qml" line="10"/>
        <source>Unlock the phone if it asks for its security code.</source>
        <translation>ألغِ قفل الهاتف إذا طلب رمز الأمان.</translation>
    </message>
    <message>
        <location filename="../components/DisconnectedTips.qml" line="11"/>
        <source>Choose the media transfer mode on the phone when it asks.</source>
        <translation>اختر وضع نقل الوسائط على الهاتف عندما يطلب ذلك.</translation>
    </message>
</context>
<context>
    <name>DisconnectedView</name>
    <message>
        <location filename="../components/DisconnectedView.qml" line="30"/>
        <source>No phone connected</source>
        <translation>لا يوجد هاتف متصل</translation>
    </message>
</context>
<context>
    <name>Error text</name>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="52"/>
        <source>Can&apos;t read your media.</source>
        <translation>تعذرت قراءة الوسائط.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="53"/>
        <source>Exit Tandrel and then open it again.</source>
        <translation>أنهِ Tandrel ثم افتحه مرة أخرى.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="54"/>
        <source> </source>
        <comment>A single space between two sentences. Do not translate.</comment>
        <translation> </translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="55"/>
        <source>Can&apos;t copy %1.</source>
        <comment>%1 is a number of items, such as &quot;5 photos&quot;.</comment>
        <translation>تعذر نسخ %1.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="56"/>
        <source>Can&apos;t copy %1 and %2.</source>
        <comment>%1 and %2 are numbers of items, such as &quot;5 photos&quot; and &quot;3 tracks&quot;.</comment>
        <translation>تعذر نسخ %1 و%2.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="57"/>
        <source>Can&apos;t copy %1, %2 and %3.</source>
        <comment>%1, %2 and %3 are numbers of items, such as &quot;5 photos&quot;.</comment>
        <translation>تعذر نسخ %1 و%2 و%3.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="58"/>
        <source>Can&apos;t create a backup.</source>
        <translation>تعذر إنشاء نسخة احتياطية.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="59"/>
        <source>Can&apos;t restore a backup.</source>
        <translation>تعذرت استعادة نسخة احتياطية.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="60"/>
        <source>1 track</source>
        <translation>مقطع واحد</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="61"/>
        <source>%1 tracks</source>
        <comment>%1 is the number of tracks, 2 or more.</comment>
        <translation>%1 مقاطع</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="62"/>
        <source>1 photo</source>
        <translation>صورة واحدة</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="63"/>
        <source>%1 photos</source>
        <comment>%1 is the number of photos, 2 or more.</comment>
        <translation>%1 صور</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="64"/>
        <source>1 video</source>
        <translation>فيديو واحد</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="65"/>
        <source>%1 videos</source>
        <comment>%1 is the number of videos, 2 or more.</comment>
        <translation>%1 مقاطع فيديو</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="66"/>
        <source>Your computer&apos;s memory is low. Please close some applications.</source>
        <translation>ذاكرة حاسوبك منخفضة. يرجى إغلاق بعض التطبيقات.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="67"/>
        <source>Sorry to keep you waiting, but your phone is busy. Please try again in a little while.</source>
        <translation>نأسف على الانتظار، ولكن هاتفك مشغول. يرجى المحاولة مرة أخرى بعد قليل.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="68"/>
        <source>We&apos;re sorry. Your %1 doesn&apos;t support this.</source>
        <comment>%1 is the name of the phone.</comment>
        <translation>نأسف. لا يدعم %1 هذا.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="69"/>
        <source>We&apos;re sorry. %2 either doesn&apos;t support %1 files or the files are broken.</source>
        <comment>%1 is a file format, such as JPEG; %2 is the name of the phone or of the program.</comment>
        <translation>نأسف. إما أن %2 لا يدعم ملفات %1 أو أن الملفات تالفة.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="71"/>
        <source>Please close all %1 applications on your phone.</source>
        <comment>%1 is &quot;photo&quot;, &quot;video&quot; or &quot;music&quot;.</comment>
        <translation>يرجى إغلاق كل تطبيقات %1 على هاتفك.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="72"/>
        <source>photo</source>
        <comment>As in: Please close all photo applications on your phone.</comment>
        <translation>الصور</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="73"/>
        <source>video</source>
        <comment>As in: Please close all video applications on your phone.</comment>
        <translation>الفيديو</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="74"/>
        <source>music</source>
        <comment>As in: Please close all music applications on your phone.</comment>
        <translation>الموسيقى</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="75"/>
        <source>To continue, try the following:</source>
        <translation>للمتابعة، جرّب ما يلي:</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="76"/>
        <source>- Exit Tandrel and then open it again</source>
        <translation>- أنهِ Tandrel ثم افتحه مرة أخرى</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="77"/>
        <source>- Reinstall Tandrel from %1</source>
        <comment>%1 is the address of the download page.</comment>
        <translation>- أعد تثبيت Tandrel من %1</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="78"/>
        <source>Please reinstall Tandrel from %1.</source>
        <comment>%1 is the address of the download page.</comment>
        <translation>يرجى إعادة تثبيت Tandrel من %1.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="79"/>
        <source>There&apos;s not enough free memory. Please free some space on your %1.</source>
        <comment>%1 is &quot;phone and reconnect your phone&quot; or &quot;computer&quot;.</comment>
        <translation>لا توجد ذاكرة متاحة كافية. يرجى تحرير بعض المساحة على %1.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="81"/>
        <source>phone and reconnect your phone</source>
        <comment>As in: Please free some space on your phone and reconnect your phone.</comment>
        <translation>هاتفك ثم إعادة توصيله</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="82"/>
        <source>computer</source>
        <comment>As in: Please free some space on your computer.</comment>
        <translation>حاسوبك</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="83"/>
        <source>- Reconnect your phone</source>
        <translation>- أعد توصيل هاتفك</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="84"/>
        <source>- Restart your phone</source>
        <translation>- أعد تشغيل هاتفك</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="85"/>
        <source>Please make sure that all selected folders are available.</source>
        <translation>يرجى التأكد من أن كل المجلدات المحددة متاحة.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="86"/>
        <source>Please make sure that the paths to all selected folders are not too long.</source>
        <translation>يرجى التأكد من أن مسارات كل المجلدات المحددة ليست طويلة جدًا.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="87"/>
        <source>Please make sure that the file path to all selected folders is shorter than 245 characters.</source>
        <translation>يرجى التأكد من أن مسار كل المجلدات المحددة أقصر من 245 حرفًا.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="88"/>
        <source>Check Troubleshooting in Tandrel help to make sure you only use allowed characters in the file and folder names.</source>
        <translation>راجع استكشاف الأخطاء وإصلاحها في تعليمات Tandrel للتأكد من أنك تستخدم الأحرف المسموح بها فقط في أسماء الملفات والمجلدات.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="89"/>
        <source>Make sure that you haven&apos;t set the selected folders as read-only.</source>
        <translation>تأكد من أنك لم تجعل المجلدات المحددة للقراءة فقط.</translation>
    </message>
    <message>
        <location filename="../../operations/EngineErrorMapper.cpp" line="90"/>
        <source>Error code: %1</source>
        <comment>%1 is the symbolic name of the error, such as EKX_FAILED.</comment>
        <translation>رمز الخطأ: %1</translation>
    </message>
</context>
<context>
    <name>GuiModelBase</name>
    <message>
        <location filename="../../../uiplugin/Teluma_UI/scripts/filesizestring.js" line="8"/>
        <source>%1 MB</source>
        <translation>%1 م.ب</translation>
    </message>
    <message>
        <location filename="../../../uiplugin/Teluma_UI/scripts/filesizestring.js" line="13"/>
        <source>%1 GB</source>
        <translation>%1 ج.ب</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <location filename="../../help/qml/Help.qml" line="20"/>
        <source>TOPICS</source>
        <translation>الموضوعات</translation>
    </message>
    <message>
        <location filename="../../help/qml/Help.qml" line="20"/>
        <source>SEARCH</source>
        <translation>بحث</translation>
    </message>
</context>
<context>
    <name>HelpBrowserClass</name>
    <message>
        <location filename="../../help/HelpBrowser.cpp" line="30"/>
        <source>Tandrel Help</source>
        <translation>تعليمات Tandrel</translation>
    </message>
</context>
<context>
    <name>Kx::App::DeviceSizeListenerModel</name>
    <message>
        <location filename="../../device/DeviceSizeListenerModel.cpp" line="13"/>
        <source>Music</source>
        <translation>الموسيقى</translation>
    </message>
    <message>
        <location filename="../../device/DeviceSizeListenerModel.cpp" line="13"/>
        <source>Photos</source>
        <translation>الصور</translation>
    </message>
    <message>
        <location filename="../../device/DeviceSizeListenerModel.cpp" line="13"/>
        <source>Videos</source>
        <translation>الفيديو</translation>
    </message>
    <message>
        <location filename="../../device/DeviceSizeListenerModel.cpp" line="13"/>
        <source>Used</source>
        <translation>المستخدم</translation>
    </message>
    <message>
        <location filename="../../device/DeviceSizeListenerModel.cpp" line="13"/>
        <source>Free</source>
        <translation>المتاح</translation>
    </message>
    <message>
        <location filename="../../device/DeviceSizeListenerModel.cpp" line="13"/>
        <source>Total</source>
        <translation>الإجمالي</translation>
    </message>
</context>
<context>
    <name>Kx::App::FolderBrowsingComponent</name>
    <message>
        <location filename="../../flow/FolderBrowsingComponent.cpp" line="28"/>
        <source>Browse folders...</source>
        <translation>استعراض المجلدات...</translation>
    </message>
</context>
<context>
    <name>Kx::App::GuiBackupRestoreModel</name>
    <message>
        <location filename="../../models/GuiBackupRestoreModel.cpp" line="40"/>
        <source>Other phone</source>
        <translation>هاتف آخر</translation>
    </message>
</context>
<context>
    <name>Kx::App::GuiCore</name>
    <message>
        <location filename="../../main/GuiCore.cpp" line="60"/>
        <source>A backup or restore is running. Quit anyway?</source>
        <translation>يجري نسخ احتياطي أو استعادة. هل تريد الإنهاء على أي حال؟</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="249"/>
        <source>The phone was disconnected during the sync: not every file was copied. Connect the phone and sync again.</source>
        <translation>تم فصل الهاتف أثناء المزامنة: لم يتم نسخ كل الملفات. صِل الهاتف وزامن مرة أخرى.</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="252"/>
        <source>The phone was disconnected during the backup: the backup is not complete. Connect the phone and back it up again.</source>
        <translation>تم فصل الهاتف أثناء النسخ الاحتياطي: النسخة الاحتياطية غير مكتملة. صِل الهاتف وأنشئ نسخة احتياطية مرة أخرى.</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="255"/>
        <source>The phone was disconnected during the restore: the restore is not complete. Connect the phone and restore it again.</source>
        <translation>تم فصل الهاتف أثناء الاستعادة: الاستعادة غير مكتملة. صِل الهاتف واستعده مرة أخرى.</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="258"/>
        <source>The phone was disconnected while backups were being deleted.</source>
        <translation>تم فصل الهاتف أثناء حذف النسخ الاحتياطية.</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="381"/>
        <source>corrupted or missing package.</source>
        <translation>حزمة تالفة أو مفقودة.</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="384"/>
        <source>user cancellation.</source>
        <translation>إلغاء من المستخدم.</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="387"/>
        <source>installer error.</source>
        <comment>Reason (3) text for (%1 update to version %2 failed due to %3) </comment>
        <translation>خطأ في برنامج التثبيت.</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="390"/>
        <source>system error %1</source>
        <translation>خطأ في النظام %1</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="393"/>
        <source>%1 update to version %2 failed due to %3</source>
        <comment>1=product, 2=version, 3=reason. Reason text translated separately</comment>
        <translation>فشل تحديث %1 إلى الإصدار %2 بسبب %3</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="405"/>
        <source>%1 successfully updated to version %2</source>
        <comment>1 = product name, 2 = version</comment>
        <translation>تم تحديث %1 بنجاح إلى الإصدار %2</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="417"/>
        <source>Update not installed</source>
        <translation>لم يتم تثبيت التحديث</translation>
    </message>
    <message>
        <location filename="../../main/GuiCore.cpp" line="427"/>
        <source>Please set correct user name and password for network proxy (%1).</source>
        <comment>1=hostname</comment>
        <translation>يرجى تعيين اسم المستخدم وكلمة المرور الصحيحين لوكيل الشبكة (%1).</translation>
    </message>
</context>
<context>
    <name>Kx::App::GuiFlowBase</name>
    <message>
        <location filename="../../flow/GuiFlowBase.cpp" line="365"/>
        <source>Finished restoring the backup.</source>
        <comment>Restore finished successfully text.</comment>
        <translation>اكتملت استعادة النسخة الاحتياطية.</translation>
    </message>
    <message>
        <location filename="../../flow/GuiFlowBase.cpp" line="407"/>
        <source>This phone&apos;s settings were saved by a newer version of Tandrel and cannot be read here. They are kept aside, and the phone starts with the default settings.</source>
        <translation>حُفظت إعدادات هذا الهاتف بإصدار أحدث من Tandrel ولا يمكن قراءتها هنا. يُحتفظ بها جانبًا، ويبدأ الهاتف بالإعدادات الافتراضية.</translation>
    </message>
    <message>
        <location filename="../../flow/GuiFlowBase.cpp" line="409"/>
        <source>This phone&apos;s settings could not be read. They are kept aside, and the phone starts with the default settings.</source>
        <translation>تعذرت قراءة إعدادات هذا الهاتف. يُحتفظ بها جانبًا، ويبدأ الهاتف بالإعدادات الافتراضية.</translation>
    </message>
    <message>
        <location filename="../../flow/GuiFlowBase.cpp" line="696"/>
        <source>Your phone has no memory to copy to.</source>
        <translation>لا توجد في هاتفك ذاكرة للنسخ إليها.</translation>
    </message>
</context>
<context>
    <name>Kx::App::GuiModelBase</name>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="13"/>
        <source>Browse folders...</source>
        <translation>استعراض المجلدات...</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="19"/>
        <source>Windows Media Player</source>
        <translation>Windows Media Player</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="21"/>
        <source>iTunes</source>
        <translation>iTunes</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="23"/>
        <source>iPhoto</source>
        <translation>iPhoto</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="25"/>
        <source>Windows Live Media Gallery</source>
        <translation>Windows Live Media Gallery</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="27"/>
        <source>Zune</source>
        <translation>Zune</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="37"/>
        <source>0 bytes</source>
        <translation>0 بايت</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="39"/>
        <source>1 KB</source>
        <translation>1 ك.ب</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="41"/>
        <source>%1 KB</source>
        <translation>%1 ك.ب</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="43"/>
        <source>%1 MB</source>
        <translation>%1 م.ب</translation>
    </message>
    <message>
        <location filename="../../models/GuiModelBase.cpp" line="44"/>
        <source>%1 GB</source>
        <translation>%1 ج.ب</translation>
    </message>
</context>
<context>
    <name>MainApp</name>
    <message>
        <location filename="../../main/AppRunner.cpp" line="135"/>
        <source>New update installed</source>
        <translation>تم تثبيت تحديث جديد</translation>
    </message>
    <message>
        <location filename="../../main/AppRunner.cpp" line="136"/>
        <source>%1 has been updated to version %2</source>
        <comment>1 = application name, 2 = version number</comment>
        <translation>تم تحديث %1 إلى الإصدار %2</translation>
    </message>
</context>
<context>
    <name>MainView</name>
    <message>
        <location filename="../components/MainView.qml" line="69"/>
        <source>Music</source>
        <translation>الموسيقى</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="85"/>
        <source>Photos</source>
        <translation>الصور</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="101"/>
        <source>Videos</source>
        <translation>الفيديو</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="125"/>
        <source>Tip: drop files here to copy them to your phone.</source>
        <translation>تلميح: أفلت الملفات هنا لنسخها إلى هاتفك.</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="144"/>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="153"/>
        <source>Sync</source>
        <translation>مزامنة</translation>
    </message>
</context>
<context>
    <name>MediaTab</name>
    <message>
        <location filename="../components/MediaTab.qml" line="81"/>
        <source>Select...</source>
        <translation>تحديد...</translation>
    </message>
</context>
<context>
    <name>MusicPlaylistSelectionItem</name>
    <message>
        <location filename="../components/MusicPlaylistSelectionItem.qml" line="40"/>
        <source>%1 new</source>
        <extracomment>Selection row, %1 is the number of new tracks.</extracomment>
        <translation>%1 جديد</translation>
    </message>
</context>
<context>
    <name>MusicSelection</name>
    <message>
        <location filename="../components/MusicSelection.qml" line="7"/>
        <source>Select music</source>
        <translation>تحديد الموسيقى</translation>
    </message>
    <message>
        <location filename="../components/MusicSelection.qml" line="19"/>
        <source>Playlists</source>
        <translation>قوائم التشغيل</translation>
    </message>
    <message>
        <location filename="../components/MusicSelection.qml" line="19"/>
        <source>Artists</source>
        <translation>الفنانون</translation>
    </message>
</context>
<context>
    <name>MusicSettings</name>
    <message>
        <location filename="../components/MusicSettings.qml" line="7"/>
        <source>Sync music to the phone</source>
        <translation>مزامنة الموسيقى مع الهاتف</translation>
    </message>
</context>
<context>
    <name>NpsFeedbackWidget</name>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="8"/>
        <source>Your feedback</source>
        <translation>رأيك</translation>
    </message>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="20"/>
        <source>How likely are you to recommend this application to a friend?</source>
        <translation>ما مدى احتمال أن توصي صديقًا بهذا التطبيق؟</translation>
    </message>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="63"/>
        <source>Tell us why (optional)</source>
        <translation>أخبرنا بالسبب (اختياري)</translation>
    </message>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="72"/>
        <source>Not now</source>
        <translation>ليس الآن</translation>
    </message>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="81"/>
        <source>Send</source>
        <translation>إرسال</translation>
    </message>
</context>
<context>
    <name>PhonePane</name>
    <message>
        <location filename="../components/PhonePane.qml" line="29"/>
        <source>Music</source>
        <translation>الموسيقى</translation>
    </message>
    <message>
        <location filename="../components/PhonePane.qml" line="30"/>
        <source>Photos</source>
        <translation>الصور</translation>
    </message>
    <message>
        <location filename="../components/PhonePane.qml" line="31"/>
        <source>Videos</source>
        <translation>الفيديو</translation>
    </message>
    <message>
        <location filename="../components/PhonePane.qml" line="32"/>
        <source>Other</source>
        <translation>أخرى</translation>
    </message>
    <message>
        <location filename="../components/PhonePane.qml" line="112"/>
        <source>%1 free of %2</source>
        <extracomment>Phone memory, %1 free of %2.</extracomment>
        <translation>%1 متاح من %2</translation>
    </message>
</context>
<context>
    <name>PhotosSelection</name>
    <message>
        <location filename="../components/PhotosSelection.qml" line="6"/>
        <source>Select photo albums</source>
        <translation>تحديد ألبومات الصور</translation>
    </message>
</context>
<context>
    <name>PhotosSettings</name>
    <message>
        <location filename="../components/PhotosSettings.qml" line="7"/>
        <source>Sync photos to the phone</source>
        <translation>مزامنة الصور مع الهاتف</translation>
    </message>
</context>
<context>
    <name>RestoreSelection</name>
    <message>
        <location filename="../components/RestoreSelection.qml" line="28"/>
        <source>No backups yet</source>
        <translation>لا توجد نسخ احتياطية بعد</translation>
    </message>
</context>
<context>
    <name>SelectionView</name>
    <message>
        <location filename="../components/SelectionView.qml" line="35"/>
        <source>The folder %1 is synced whole: everything in it goes to the phone, so there is nothing to select here.</source>
        <extracomment>%1 is the folder chosen as the source in Settings.</extracomment>
        <translation>تتم مزامنة المجلد %1 بالكامل: ينتقل كل ما فيه إلى الهاتف، لذا لا يوجد ما يُحدَّد هنا.</translation>
    </message>
    <message>
        <location filename="../components/SelectionView.qml" line="51"/>
        <source>Select all</source>
        <translation>تحديد الكل</translation>
    </message>
    <message>
        <location filename="../components/SelectionView.qml" line="74"/>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <location filename="../components/SelectionView.qml" line="80"/>
        <source>Save</source>
        <translation>حفظ</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <location filename="../components/Settings.qml" line="10"/>
        <source>Settings</source>
        <translation>الإعدادات</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="39"/>
        <source>Open this application when a phone is connected</source>
        <translation>فتح هذا التطبيق عند توصيل هاتف</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="50"/>
        <source>Sync automatically when a phone is connected</source>
        <translation>المزامنة تلقائيًا عند توصيل هاتف</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="61"/>
        <source>Look for updates automatically</source>
        <translation>البحث عن التحديثات تلقائيًا</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="71"/>
        <source>Proxy sign-in</source>
        <translation>تسجيل الدخول إلى الخادم الوكيل</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="82"/>
        <source>User name</source>
        <translation>اسم المستخدم</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="91"/>
        <source>(unchanged)</source>
        <translation>(دون تغيير)</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="91"/>
        <source>Password</source>
        <translation>كلمة المرور</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="103"/>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="112"/>
        <source>OK</source>
        <translation>موافق</translation>
    </message>
</context>
<context>
    <name>SystemTrayIcon</name>
    <message>
        <location filename="../../main/SystemTrayIcon.cpp" line="19"/>
        <source>Phone&apos;s disconnected or locked.</source>
        <comment>System tray notification when no device connected.</comment>
        <translation>الهاتف مفصول أو مقفل.</translation>
    </message>
    <message>
        <location filename="../../main/SystemTrayIcon.cpp" line="32"/>
        <source>Open</source>
        <comment>tray menu item</comment>
        <translation>فتح</translation>
    </message>
    <message>
        <location filename="../../main/SystemTrayIcon.cpp" line="35"/>
        <source>Quit</source>
        <comment>tray men item</comment>
        <translation>إنهاء</translation>
    </message>
    <message>
        <location filename="../../main/SystemTrayIcon.cpp" line="77"/>
        <source>Tandrel</source>
        <comment>DO NOT TRANSLATE</comment>
        <translation>Tandrel</translation>
    </message>
    <message>
        <location filename="../../main/SystemTrayIcon.cpp" line="78"/>
        <source>
Your phone is either disconnected or
locked with the security code.

Please reconnect the phone with the
computer or enter the security code
on your phone.</source>
        <translation>
هاتفك إما مفصول أو
مقفل برمز الأمان.

يرجى إعادة توصيل الهاتف
بالحاسوب أو إدخال رمز الأمان
على هاتفك.</translation>
    </message>
</context>
<context>
    <name>VideoSelectionItem</name>
    <message>
        <location filename="../components/VideoSelectionItem.qml" line="41"/>
        <source>On phone</source>
        <translation>على الهاتف</translation>
    </message>
</context>
<context>
    <name>VideosSelection</name>
    <message>
        <location filename="../components/VideosSelection.qml" line="6"/>
        <source>Select videos</source>
        <translation>تحديد مقاطع الفيديو</translation>
    </message>
</context>
<context>
    <name>VideosSettings</name>
    <message>
        <location filename="../components/VideosSettings.qml" line="7"/>
        <source>Sync videos to the phone</source>
        <translation>مزامنة الفيديو مع الهاتف</translation>
    </message>
</context>
<context>
    <name>mainviewfunctions</name>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="17"/>
        <source>Copying files...</source>
        <translation>جارٍ نسخ الملفات...</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="19"/>
        <source>Backing up your phone...</source>
        <translation>جارٍ النسخ الاحتياطي لهاتفك...</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="21"/>
        <source>Restoring the backup to your phone...</source>
        <translation>جارٍ استعادة النسخة الاحتياطية إلى هاتفك...</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="23"/>
        <source>Deleting backups...</source>
        <translation>جارٍ حذف النسخ الاحتياطية...</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="31"/>
        <source>Cancelling the backup...</source>
        <translation>جارٍ إلغاء النسخ الاحتياطي...</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="32"/>
        <source>Cancelling the copy...</source>
        <translation>جارٍ إلغاء النسخ...</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="39"/>
        <source>All files copied.</source>
        <translation>تم نسخ كل الملفات.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="41"/>
        <source>Backup finished.</source>
        <translation>انتهى النسخ الاحتياطي.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="43"/>
        <source>Restore finished. Your phone restarts.</source>
        <translation>انتهت الاستعادة. يُعاد تشغيل هاتفك.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="45"/>
        <source>Backups deleted.</source>
        <translation>تم حذف النسخ الاحتياطية.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="53"/>
        <source>Nothing to copy.</source>
        <translation>لا يوجد ما يُنسخ.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="66"/>
        <source>Cancelled.</source>
        <translation>تم الإلغاء.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="66"/>
        <source>Copying cancelled.</source>
        <translation>تم إلغاء النسخ.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="70"/>
        <source>Backup failed.</source>
        <translation>فشل النسخ الاحتياطي.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="70"/>
        <source>Backup failed: %1</source>
        <translation>فشل النسخ الاحتياطي: %1</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="72"/>
        <source>Restore failed.</source>
        <translation>فشلت الاستعادة.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="72"/>
        <source>Restore failed: %1</source>
        <translation>فشلت الاستعادة: %1</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="74"/>
        <source>Some files could not be copied.</source>
        <translation>تعذّر نسخ بعض الملفات.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="75"/>
        <source>Some files could not be copied: %1</source>
        <translation>تعذّر نسخ بعض الملفات: %1</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="79"/>
        <source>The settings could not be saved.</source>
        <translation>تعذّر حفظ الإعدادات.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="94"/>
        <source>To phone: Reading... %1%</source>
        <extracomment>Media tab while its content is read, %1 is percent.</extracomment>
        <translation>إلى الهاتف: جارٍ القراءة... %1%</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="96"/>
        <source>To phone: Nothing new</source>
        <translation>إلى الهاتف: لا جديد</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="98"/>
        <source>To phone: %1 new (%2)</source>
        <extracomment>Media tab, %1 is the number of new items, %2 their size.</extracomment>
        <translation>إلى الهاتف: %1 جديد (%2)</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="105"/>
        <source>To computer: Reading... %1%</source>
        <extracomment>Media tab while its content is read, %1 is percent.</extracomment>
        <translation>إلى الكمبيوتر: جارٍ القراءة... %1%</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="107"/>
        <source>To computer: Nothing new</source>
        <translation>إلى الكمبيوتر: لا جديد</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="109"/>
        <source>To computer: %1 new (%2)</source>
        <extracomment>Media tab, %1 is the number of new items, %2 their size.</extracomment>
        <translation>إلى الكمبيوتر: %1 جديد (%2)</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="127"/>
        <source>Sync takes about %1 s</source>
        <translation>تستغرق المزامنة نحو %1 ث</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="128"/>
        <source>Sync takes about %1 min %2 s</source>
        <translation>تستغرق المزامنة نحو %1 د %2 ث</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="117"/>
        <source>About %1 s left</source>
        <translation>يتبقى نحو %1 ث</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="118"/>
        <source>About %1 min %2 s left</source>
        <translation>يتبقى نحو %1 د %2 ث</translation>
    </message>
</context>
<context>
    <name>memorybar</name>
    <message>
        <location filename="../../../uiplugin/Teluma_UI/scripts/memorybar.js" line="44"/>
        <source>%1 %2</source>
        <extracomment>Memory bar tooltip, %1 is content type, %2 size.</extracomment>
        <translation>%1 %2</translation>
    </message>
    <message>
        <location filename="../../../uiplugin/Teluma_UI/scripts/memorybar.js" line="47"/>
        <source>, %1 %2</source>
        <extracomment>Memory bar tooltip, %1 is content type, %2 size.</extracomment>
        <translation>، %1 %2</translation>
    </message>
</context>
</TS>
