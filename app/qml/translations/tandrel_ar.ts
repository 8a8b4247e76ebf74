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
    <name>MainView</name>
    <message>
        <location filename="../components/MainView.qml" line="70"/>
        <source>Music</source>
        <translation>الموسيقى</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="86"/>
        <source>Photos</source>
        <translation>الصور</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="102"/>
        <source>Videos</source>
        <translation>الفيديو</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="126"/>
        <source>Tip: drop files here to copy them to your phone.</source>
        <translation>تلميح: أفلت الملفات هنا لنسخها إلى هاتفك.</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="145"/>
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
        <location filename="../components/MediaTab.qml" line="79"/>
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
        <location filename="../components/Settings.qml" line="67"/>
        <source>Proxy sign-in</source>
        <translation>تسجيل الدخول إلى الخادم الوكيل</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="78"/>
        <source>User name</source>
        <translation>اسم المستخدم</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="87"/>
        <source>(unchanged)</source>
        <translation>(دون تغيير)</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="87"/>
        <source>Password</source>
        <translation>كلمة المرور</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="99"/>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="108"/>
        <source>OK</source>
        <translation>موافق</translation>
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
        <location filename="../scripts/mainviewfunctions.js" line="32"/>
        <source>All files copied.</source>
        <translation>تم نسخ كل الملفات.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="34"/>
        <source>Backup finished.</source>
        <translation>انتهى النسخ الاحتياطي.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="36"/>
        <source>Restore finished. Your phone restarts.</source>
        <translation>انتهت الاستعادة. يُعاد تشغيل هاتفك.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="38"/>
        <source>Backups deleted.</source>
        <translation>تم حذف النسخ الاحتياطية.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="46"/>
        <source>Nothing to copy.</source>
        <translation>لا يوجد ما يُنسخ.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="59"/>
        <source>Cancelled.</source>
        <translation>تم الإلغاء.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="59"/>
        <source>Copying cancelled.</source>
        <translation>تم إلغاء النسخ.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="63"/>
        <source>Backup failed.</source>
        <translation>فشل النسخ الاحتياطي.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="63"/>
        <source>Backup failed: %1</source>
        <translation>فشل النسخ الاحتياطي: %1</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="65"/>
        <source>Restore failed.</source>
        <translation>فشلت الاستعادة.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="65"/>
        <source>Restore failed: %1</source>
        <translation>فشلت الاستعادة: %1</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="67"/>
        <source>Some files could not be copied.</source>
        <translation>تعذّر نسخ بعض الملفات.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="68"/>
        <source>Some files could not be copied: %1</source>
        <translation>تعذّر نسخ بعض الملفات: %1</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="72"/>
        <source>The settings could not be saved.</source>
        <translation>تعذّر حفظ الإعدادات.</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="81"/>
        <source>To phone: Reading... %1%</source>
        <extracomment>Media tab while its content is read, %1 is percent.</extracomment>
        <translation>إلى الهاتف: جارٍ القراءة... %1%</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="83"/>
        <source>To phone: Nothing new</source>
        <translation>إلى الهاتف: لا جديد</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="85"/>
        <source>To phone: %1 new (%2)</source>
        <extracomment>Media tab, %1 is the number of new items, %2 their size.</extracomment>
        <translation>إلى الهاتف: %1 جديد (%2)</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="92"/>
        <source>To computer: Reading... %1%</source>
        <extracomment>Media tab while its content is read, %1 is percent.</extracomment>
        <translation>إلى الكمبيوتر: جارٍ القراءة... %1%</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="94"/>
        <source>To computer: Nothing new</source>
        <translation>إلى الكمبيوتر: لا جديد</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="96"/>
        <source>To computer: %1 new (%2)</source>
        <extracomment>Media tab, %1 is the number of new items, %2 their size.</extracomment>
        <translation>إلى الكمبيوتر: %1 جديد (%2)</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="114"/>
        <source>Sync takes about %1 s</source>
        <translation>تستغرق المزامنة نحو %1 ث</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="115"/>
        <source>Sync takes about %1 min %2 s</source>
        <translation>تستغرق المزامنة نحو %1 د %2 ث</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="104"/>
        <source>About %1 s left</source>
        <translation>يتبقى نحو %1 ث</translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="105"/>
        <source>About %1 min %2 s left</source>
        <translation>يتبقى نحو %1 د %2 ث</translation>
    </message>
</context>
</TS>
